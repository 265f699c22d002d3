// The command lines a hint names, as the user can run them: the --root of
// the run carried along, and each word quoted for the shell where needed.
#pragma once

#include <string>
#include <string_view>

namespace kavel::cli {

// The --root the user gave (empty when none), carried by every follow-up
// command a hint names.
void set_root_option(std::string root);

// "kavel use 3.12.6", with "--root DIR" after "kavel" when one was given:
// a command line the user can run as it stands.
std::string kavel_command(std::string_view arguments);

// text as one shell word: as it is when every character is safe, else in
// single quotes ("'>=3.10,<3.13'").
std::string shell_word(const std::string &text);

// True for a name such as "3.12" or "3.12.6" that a suggested command can
// repeat as it stands.
bool is_plain_version(std::string_view name);

}  // namespace kavel::cli
