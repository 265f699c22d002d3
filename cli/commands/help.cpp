// kavel help [COMMAND]
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "command_table.h"
#include "suggest.h"

namespace kavel::cli {
namespace {

// The parser's own help text; asked of the formatter, since the parent's
// help() would describe the selected subcommand, which is "help" itself.
std::string help_text(const CLI::App &app, const CLI::App *subcommand) {
    if (!subcommand)
        return app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal);
    return subcommand->get_formatter()->make_help(
        subcommand, app.get_name() + " " + subcommand->get_name(), CLI::AppFormatMode::Normal);
}

// Text for a no-fill block of a manual page: backslashes and the control
// characters at the start of a line escaped.
std::string roff_text(const std::string &text) {
    std::string out;
    bool line_start = true;
    for (char c : text) {
        if (line_start && (c == '.' || c == '\'')) out += "\\&";
        if (c == '\\')
            out += "\\e";
        else
            out += c;
        line_start = c == '\n';
    }
    return out;
}

// help2man's include text: a COMMANDS section with the help of each command.
std::string manual_sections(const CLI::App &app) {
    std::string out = "[COMMANDS]\n";
    for (const command &entry : command_table()) {
        for (const CLI::App *described : app.get_subcommands({}))
            if (described->get_name() == entry.name)
                out += ".SS \"kavel " + described->get_name() + "\"\n.nf\n" +
                       roff_text(help_text(app, described)) + ".fi\n";
    }
    return out;
}

}  // namespace

command_runner define_help(CLI::App &subcommand) {
    auto topic = std::make_shared<std::string>();
    subcommand.add_option("COMMAND", *topic, "The command to describe");
    // For the build, which makes the manual page from the help texts.
    auto manual = std::make_shared<bool>(false);
    subcommand
        .add_flag("--manual-sections", *manual, "Print the help of every command for help2man")
        ->group("");
    const CLI::App *app = subcommand.get_parent();
    return [app, topic, manual](const global_options &) {
        if (*manual) {
            std::fputs(manual_sections(*app).c_str(), stdout);
            return 0;
        }
        if (topic->empty()) {
            std::fputs(help_text(*app, nullptr).c_str(), stdout);
            return 0;
        }
        for (const CLI::App *described : app->get_subcommands({}))
            if (described->get_name() == *topic) {
                std::fputs(help_text(*app, described).c_str(), stdout);
                return 0;
            }
        return usage_error("kavel help", unknown_command_message(*topic, command_names()));
    };
}

}  // namespace kavel::cli
