// What the command says on standard error, in one voice: every failure
// starts with "kavel <command>: ", and every text the command did not write
// itself goes through terminal_text.
#pragma once

#include <string>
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

// The --root the user gave (empty when none), carried by every follow-up
// command a hint names.
void set_root_option(std::string root);
// "kavel use 3.12.6", with "--root DIR" after "kavel" when one was given:
// a command line the user can run as it stands.
std::string kavel_command(std::string_view arguments);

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
// The same with the library's last failure, as failure_text words it.
int fail_with_last_error(std::string_view command);
// The same after a call given the version the user named (use, uninstall,
// enable-pip), whose only refused argument is a name that names nothing.
int fail_naming_version(std::string_view command);

// The library's last failure in the command's words, from its category:
// a transfer's reason or the server's status, else the message with the
// system's reason (the cause) after it.
std::string failure_text();
// A library message in the command's voice, which starts its sentences in
// lower case: "Version 3.12 is not installed" becomes "version 3.12 is not
// installed". A first word that is a name (Python, HTTP, SHA-256,
// KAVEL_PYTHON_MIRROR) keeps its capitals.
std::string in_voice(std::string_view message);
// The status of a failure of category KAVEL_ERROR_HTTP_STATUS, else 0.
long http_status();

// True for a name such as "3.12" or "3.12.6" that a suggested command can
// repeat as it stands.
bool is_plain_version(std::string_view name);

}  // namespace kavel::cli
