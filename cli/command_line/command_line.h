// The whole command line: parsing, help, usage errors, and running the one
// command given.
#pragma once

#include <string_view>

namespace kavel::cli {

// Exit status: 0 on success, 1 when the command fails, 2 for a usage error.
int run_command_line(int argc, char **argv);

// The command argv names, as the parser finds it: the first argument that
// is no option, "--root" taking the next one as its value. Empty where "--"
// comes first or no command is named.
std::string_view named_command(int argc, char **argv);

}  // namespace kavel::cli
