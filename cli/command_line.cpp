/*
 * Builds one parser from the command table, parses argv and turns the outcome into an exit status.
 * Each table entry declares its arguments on a subcommand and hands back a runner, which is called
 * after the parse if that subcommand was chosen. The global options are declared on the top level
 * and on each subcommand, yet write into one struct. Parse errors are worded by usage_message,
 * which must be installed before parsing; verbosity is set after it, before the runner starts.
 */
#include "command_line.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "command_table.h"
#include "session.h"
#include "suggest.h"

namespace kavel::cli {
namespace {

void add_global_options(CLI::App &command, global_options &global) {
    command
        .add_option("--root", global.root,
                    "Storage root (default: $KAVEL_ROOT, else ~/.quendrel-kavel)")
        ->type_name("DIR")
        ->check(CLI::Validator(
            [](const std::string &value) {
                // For CLI11 an empty result accepts the value and any other text is the error.
                return value.empty() ? std::string("cannot be empty") : std::string();
            },
            "", ""));
    command.add_flag("-q,--quiet", global.quiet, "Print errors only");
    command.add_flag("-v,--verbose", global.verbose, "Also print URLs, paths and timings");
}

// "kavel use: VERSION is required", naming the command that was given.
std::string usage_message(const CLI::App *app, const CLI::Error &error) {
    std::string command = "kavel";
    // Called without a filter, get_subcommands gives the subcommands met in argv, not those
    // declared.
    for (const CLI::App *sub : app->get_subcommands()) command += " " + sub->get_name();
    std::string message = error.what();
    // Recognised by the parser's exact wording. It is raised for a mistyped name too, so the
    // leftovers decide: "kavel" leaves none, "kavel instal" leaves "instal".
    if (app->get_subcommands().empty() && message == "A subcommand is required") {
        const auto extra = app->remaining();
        if (extra.empty())
            message = "a command is required";
        else if (extra.front().starts_with("-"))
            message = "unknown option: " + extra.front();
        else
            message = unknown_command_message(extra.front(), command_names());
    }
    return usage_text(command, message) + "\n";
}

}  // namespace

int run_command_line(int argc, char **argv) {
    CLI::App app{"kavel: install, switch between and use several Python versions.", "kavel"};
    app.set_version_flag("--version", "kavel " KAVEL_CLI_VERSION);
    app.require_subcommand(1);

    // One set of global options for all commands, before or after the command.
    global_options global;
    add_global_options(app, global);

    // The pointers belong to app and stay valid as long as it does.
    std::vector<std::pair<CLI::App *, command_runner>> runners;
    for (const command &entry : command_table()) {
        CLI::App *sub = app.add_subcommand(entry.name, entry.summary);
        add_global_options(*sub, global);
        runners.emplace_back(sub, entry.define(*sub));
    }

    app.footer("Run 'kavel help COMMAND' for the options of one command.");
    app.failure_message(usage_message);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &error) {
        // Help and --version print to standard output and succeed; the rest
        // print the parser's message to standard error, and exit with 2
        // whatever code the parser gives them.
        return app.exit(error) == 0 ? 0 : k_usage_error;
    }
    // Tested on the shared struct, so "kavel -q list -v" is caught although the flags sit on
    // different parsers.
    if (global.quiet && global.verbose) {
        return usage_error("kavel", "--quiet and --verbose cannot be used together");
    }
    set_verbosity(global.quiet     ? verbosity::quiet
                  : global.verbose ? verbosity::verbose
                                   : verbosity::normal);
    for (auto &[sub, run] : runners)
        if (sub->parsed()) return run(global);
    return k_usage_error;
}

}  // namespace kavel::cli
