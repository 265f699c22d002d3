/*
 * Turns the library's last error, made up of a category, a message and a cause, into the words a
 * command shows. failure_text() chooses the wording by category, and the two fail functions hand
 * it to fail() and pass on its result for the command to return. The error is read afresh at each
 * call, so these functions belong directly after the library call that failed.
 */
#include "host/failure.h"

#include <algorithm>
#include <cctype>

#include "kavel.h"
#include "terminal/output.h"

namespace kavel::cli {

int fail_with_last_error(std::string_view command) {
    return fail(command, failure_text());
}

int fail_naming_version(std::string_view command) {
    // The only argument these calls refuse is a name that is empty once
    // blanks and a "v" are taken off.
    if (kavel_last_error_category() == KAVEL_ERROR_INVALID_ARGUMENT)
        return fail(command, "no version named (a lone 'v' or blanks name none)");
    return fail_with_last_error(command);
}

std::string failure_text() {
    const std::string message = kavel_last_error();
    const std::string cause = kavel_last_error_cause();
    switch (kavel_last_error_category()) {
        case KAVEL_ERROR_NETWORK:
            return "download failed: " + (cause.empty() ? message : cause);
        case KAVEL_ERROR_HTTP_STATUS:
            return "download failed: the server answered with HTTP status " +
                   std::to_string(http_status());
        // The cause is added after a colon only if the message lacks it, so that the same reason
        // is not given twice.
        default:
            // The system's reason, unless the message carries it already.
            if (cause.empty() || message.find(cause) != std::string::npos) return in_voice(message);
            return in_voice(message) + ": " + cause;
    }
}

// Lowers the first letter of an ordinary capitalised word so that the text can follow a prefix:
// "Cannot open" becomes "cannot open". "HTTP" and a single letter stay as they are, and so does
// "Python", being a name. An empty message has an empty first word and comes back empty.
std::string in_voice(std::string_view message) {
    const std::string_view first_word = message.substr(0, message.find_first_of(" :"));
    const bool common_word =
        first_word.size() > 1 && std::isupper(static_cast<unsigned char>(first_word[0])) &&
        std::all_of(first_word.begin() + 1, first_word.end(),
                    [](char c) { return std::islower(static_cast<unsigned char>(c)); }) &&
        first_word != "Python";
    std::string text(message);
    if (common_word) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

// Gives 0 when the last error is not an HTTP status, which callers use as the test for one.
long http_status() {
    if (kavel_last_error_category() != KAVEL_ERROR_HTTP_STATUS) return 0;
    // The message ends in the status: "HTTP response code: %ld".
    const std::string_view message = kavel_last_error();
    // For "HTTP response code: 404" the last character that is no digit is the space at 19, so the
    // digits start at 20 and add up as 4, 40, 404. A message without digits at its end leaves an
    // empty rest and gives 0.
    const std::size_t digits = message.find_last_not_of("0123456789") + 1;
    long status = 0;
    for (char c : message.substr(digits)) status = status * 10 + (c - '0');
    return status;
}

}  // namespace kavel::cli
