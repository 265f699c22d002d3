// The whole command line: parsing, help, usage errors, and running the one
// command given.
#pragma once

namespace kavel::cli {

// Exit status: 0 on success, 1 when the command fails, 2 for a usage error.
int run_command_line(int argc, char **argv);

}  // namespace kavel::cli
