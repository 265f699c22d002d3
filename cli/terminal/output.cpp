/*
 * Prints the command's messages on stdout or stderr, subject to a verbosity kept in one file-wide
 * variable. The printf-style functions expand their arguments with formatted and send the whole
 * result through terminal_text, so what the arguments bring in is treated like the format's own
 * text. fail takes a finished message instead.
 */
#include "terminal/output.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "terminal/terminal_text.h"

namespace kavel::cli {
namespace {

verbosity s_verbosity = verbosity::normal;

std::string formatted(const char *format, va_list args) {
    // The measuring call uses up args, so the second pass needs a copy of its own.
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    if (length < 0) {
        va_end(again);
        return {};
    }
    // The extra byte holds the terminator that vsnprintf writes; the returned string leaves it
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
    // stdout may still hold buffered text; flushing it first keeps the messages in order when both
    // streams go to one place.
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

void note(const char *format, ...) {
    if (s_verbosity == verbosity::quiet) return;
    va_list args;
    va_start(args, format);
    print_to_stderr(format, args);
    va_end(args);
}

// Has no verbosity check, so warnings appear in quiet runs too.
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

int fail(std::string_view command, std::string_view message) {
    std::fflush(stdout);
    // The message is an argument and not the format, so a % in it is printed as it is. The
    // precision bounds command, since a string_view need not end in a null.
    std::fprintf(stderr, "kavel %.*s: %s\n", static_cast<int>(command.size()), command.data(),
                 terminal_text(message).c_str());
    return 1;
}

}  // namespace kavel::cli
