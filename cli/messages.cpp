/*
 * Prints what the command tells its user and words the library's failures. say writes to standard
 * output and the other printers to standard error, so piped output holds only results. Quiet
 * silences say and note, detail needs verbose, and warn and fail print at every level. Message
 * text passes through terminal_text before it is printed. failure_text picks its wording by the
 * category of the library's last error, so it must be called before another library call can
 * replace that error.
 */
#include "messages.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "kavel.h"
#include "terminal_text.h"

namespace kavel::cli {
namespace {

verbosity s_verbosity = verbosity::normal;
std::string s_root_option;

// The text as one shell word: quoted unless every character is safe.
std::string shell_word(const std::string &text) {
    // An empty text is not plain: without quotes the word would vanish from the command line.
    const bool plain = !text.empty() && text.find_first_not_of(
                                            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                            "0123456789._/+-=:,@%") == std::string::npos;
    if (plain) return text;
    std::string quoted = "'";
    // A single quote cannot stand inside single quotes, so each one closes them, adds an escaped
    // quote and opens them again: it's becomes 'it'\''s'.
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string formatted(const char *format, va_list args) {
    va_list again;
    // The measuring pass uses up args, so the writing pass needs its own copy, which must be ended
    // on both ways out.
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    if (length < 0) {
        va_end(again);
        return {};
    }
    // One more than the length, for the null that vsnprintf writes; the string returned leaves it
    // out.
    std::vector<char> text(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    return std::string(text.data(), static_cast<std::size_t>(length));
}

// The text through terminal_text, keeping only a final line feed.
void print_as_text(std::FILE *stream, const std::string &text) {
    std::string_view body = text;
    const bool line_feed = body.ends_with('\n');
    if (line_feed) body.remove_suffix(1);
    std::fprintf(stream, "%s%s", terminal_text(body).c_str(), line_feed ? "\n" : "");
}

void print_to_stderr(const char *format, va_list args) {
    // Standard output is buffered; flushing it first keeps the lines in the order they were
    // printed when both streams share a terminal.
    std::fflush(stdout);
    print_as_text(stderr, formatted(format, args));
}

}  // namespace

void set_verbosity(verbosity level) {
    s_verbosity = level;
}

verbosity current_verbosity() {
    return s_verbosity;
}

void say(const char *format, ...) {
    if (s_verbosity == verbosity::quiet) return;
    va_list args;
    va_start(args, format);
    print_as_text(stdout, formatted(format, args));
    va_end(args);
}

void set_root_option(std::string root) {
    s_root_option = std::move(root);
}

std::string kavel_command(std::string_view arguments) {
    std::string line = "kavel";
    // A suggested command must work on the same root as this one: with --root "/my dir", the
    // arguments "use 3.12" give kavel --root '/my dir' use 3.12.
    if (!s_root_option.empty()) line += " --root " + shell_word(s_root_option);
    return line + " " + std::string(arguments);
}

void note(const char *format, ...) {
    if (s_verbosity == verbosity::quiet) return;
    va_list args;
    va_start(args, format);
    print_to_stderr(format, args);
    va_end(args);
}

void warn(const char *format, ...) {
    va_list args;
    va_start(args, format);
    print_to_stderr(format, args);
    va_end(args);
}

void detail(const char *format, ...) {
    if (s_verbosity != verbosity::verbose) return;
    va_list args;
    va_start(args, format);
    print_to_stderr(format, args);
    va_end(args);
}

// Returns 1, so a command can report and give its exit status in one statement. The precision in
// the format is needed because a string_view need not end in a null.
int fail(std::string_view command, std::string_view message) {
    std::fflush(stdout);
    std::fprintf(stderr, "kavel %.*s: %s\n", static_cast<int>(command.size()), command.data(),
                 terminal_text(message).c_str());
    return 1;
}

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
        // The message keeps its capitals here, as it follows a prefix and does not start the
        // sentence.
        case KAVEL_ERROR_NETWORK:
            return "download failed: " + (cause.empty() ? message : cause);
        case KAVEL_ERROR_HTTP_STATUS:
            return "download failed: the server answered with HTTP status " +
                   std::to_string(http_status());
        default:
            // The system's reason, unless the message carries it already.
            if (cause.empty() || message.find(cause) != std::string::npos) return in_voice(message);
            return in_voice(message) + ": " + cause;
    }
}

std::string in_voice(std::string_view message) {
    // Without a space or colon, substr takes the whole message as the first word.
    const std::string_view first_word = message.substr(0, message.find_first_of(" :"));
    // A capital followed by small letters only marks an ordinary word, so "HTTP" and "SHA-256"
    // fail the test by their shape. "Python" has that shape and must be excluded by name. The size
    // test comes first and guards first_word[0] against an empty message.
    const bool common_word =
        first_word.size() > 1 && std::isupper(static_cast<unsigned char>(first_word[0])) &&
        std::all_of(first_word.begin() + 1, first_word.end(),
                    [](char c) { return std::islower(static_cast<unsigned char>(c)); }) &&
        first_word != "Python";
    std::string text(message);
    if (common_word) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

long http_status() {
    if (kavel_last_error_category() != KAVEL_ERROR_HTTP_STATUS) return 0;
    // The message ends in the status: "HTTP response code: %ld".
    const std::string_view message = kavel_last_error();
    // For "HTTP response code: 404" the last character that is no digit is at 19, so the digits
    // start at 20 and add up as 4, 40, 404. If there is no such character, npos + 1 wraps to 0 and
    // the whole message is read. A message that does not end in a digit gives 0.
    const std::size_t digits = message.find_last_not_of("0123456789") + 1;
    long status = 0;
    for (char c : message.substr(digits)) status = status * 10 + (c - '0');
    return status;
}

// Accepts groups of digits parted by single dots: "3" and "3.12.6" pass, while "3..12", "3.12."
// and "3.13t" do not.
bool is_plain_version(std::string_view name) {
    if (name.empty() || name.front() == '.' || name.back() == '.') return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        // name[i - 1] is in range because a leading dot was refused above.
        if (c == '.' ? name[i - 1] == '.' : !std::isdigit(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

}  // namespace kavel::cli
