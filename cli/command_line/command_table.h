// The kavel commands as one table: each entry names a command, says in one
// line what it does, and declares its arguments on the parser.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/completion.h"

namespace CLI {
class App;
}

namespace kavel::cli {

// What every command accepts, before or after its name.
struct global_options {
    std::string root;  // empty: $KAVEL_ROOT, else the library's default root
    bool quiet = false;
    bool verbose = false;
};

// Runs a parsed command; returns the process exit code.
using command_runner = std::function<int(const global_options &)>;

struct command {
    const char *name;
    const char *summary;
    // Declares the command's own arguments on its subcommand and returns
    // what runs it, bound to the values the parser fills in.
    command_runner (*define)(CLI::App &subcommand);
    // What the command's argument completes to in a shell.
    completes argument = completes::nothing;
};

std::span<const command> command_table();
std::vector<std::string> command_names();

// Exit status of a usage error.
inline constexpr int k_usage_error = 2;
// Prints "<command>: <message>" and where to find help; returns
// k_usage_error. command is "kavel" or "kavel <name>".
int usage_error(const std::string &command, const std::string &message);
// The same two lines, without the final line break; the message is shown
// through terminal_text, since it may quote what was typed.
std::string usage_text(const std::string &command, const std::string &message);

// Empty, or white space only: an argument that names nothing.
bool is_blank(std::string_view text);

// The commands that work on the parser itself, given the subcommand made
// for them.
command_runner define_help(CLI::App &subcommand);
command_runner define_completion(CLI::App &subcommand);

}  // namespace kavel::cli
