// The texts of kavel's help beyond what the parser writes, and the manual
// page's sections made from the parser's own help, so that the page cannot
// drift from the command.
#pragma once

#include <string>

namespace CLI {
class App;
}

namespace kavel::cli {

// What `kavel --help` says after the commands: where the help of one
// command is, and the settings read from the environment (help2man makes the
// page's ENVIRONMENT section from it).
const char *help_footer();
// What `kavel install --help` says after its options: what is installed.
const char *install_help_footer();

// The parser's help of app, or of one of its subcommands.
std::string help_text(const CLI::App &app, const CLI::App *subcommand);

// help2man's include text: a COMMANDS section with the help of each
// command, in the order of the command table.
std::string manual_sections(const CLI::App &app);

}  // namespace kavel::cli
