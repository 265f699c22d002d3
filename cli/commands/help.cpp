// kavel help [COMMAND]
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <string>

#include "command_line/command_table.h"
#include "shell/help_text.h"
#include "shell/suggest.h"

namespace kavel::cli {

command_runner define_help(CLI::App &subcommand) {
    // Shared with the returned runner because the parser fills it in after this function has
    // returned.
    auto topic = std::make_shared<std::string>();
    subcommand.add_option("COMMAND", *topic, "The command to describe");
    // For the build, which makes the manual page from the help texts.
    auto manual = std::make_shared<bool>(false);
    subcommand
        .add_flag("--manual-sections", *manual, "Print the help of every command for help2man")
        ->group("");
    const CLI::App *app = subcommand.get_parent();
    // The manual sections come first and ignore COMMAND; without either, the general help is
    // printed. An unknown topic is a usage error whose message is built from the known command
    // names.
    return [app, topic, manual](const global_options &) {
        if (*manual) {
            std::fputs(manual_sections(*app).c_str(), stdout);
            return 0;
        }
        if (topic->empty()) {
            std::fputs(help_text(*app, nullptr).c_str(), stdout);
            return 0;
        }
        // The empty filter makes CLI11 return all subcommands; without an argument it would return
        // just those parsed on this command line.
        for (const CLI::App *described : app->get_subcommands({}))
            if (described->get_name() == *topic) {
                std::fputs(help_text(*app, described).c_str(), stdout);
                return 0;
            }
        return usage_error("kavel help", unknown_command_message(*topic, command_names()));
    };
}

}  // namespace kavel::cli
