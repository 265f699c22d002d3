// What the command prints besides its results, in one voice: every failure
// starts with "kavel <command>: ", and every text the command did not write
// itself goes through terminal_text.
#pragma once

#include <string_view>

namespace kavel::cli {

// How much a command says besides its result: --quiet leaves the errors
// only, --verbose adds addresses, paths and timings.
enum class verbosity { quiet, normal, verbose };
void set_verbosity(verbosity level);
verbosity current_verbosity();

// A confirmation on standard output ("Now using Python 3.12.6"): what a
// command did, as opposed to what it was asked for (a listing, a path),
// left out with --quiet. The formatted text is shown through terminal_text.
void say(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Lines on standard error. Standard output is flushed first, so the two
// streams keep their order when they share a file. The formatted text is
// shown through terminal_text; only a final line feed is kept.
// A hint or progress line, left out with --quiet.
void note(const char *format, ...) __attribute__((format(printf, 1, 2)));
// A warning, or the hint that goes with an error: printed even with --quiet.
void warn(const char *format, ...) __attribute__((format(printf, 1, 2)));
// A line with --verbose only.
void detail(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Prints "kavel <command>: <message>" on standard error (the message through
// terminal_text) and returns 1.
int fail(std::string_view command, std::string_view message);

}  // namespace kavel::cli
