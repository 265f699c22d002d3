#include "command_line/command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "command_line/command_table.h"
#include "host/interrupt.h"
#include "host/session.h"
#include "shell/follow_up.h"
#include "shell/help_text.h"
#include "shell/suggest.h"
#include "terminal/output.h"

namespace kavel::cli {
namespace {

void add_global_options(CLI::App &command, global_options &global) {
    command
        .add_option("--root", global.root,
                    "Storage root (default: $KAVEL_ROOT, else ~/.quendrel-kavel)")
        ->type_name("DIR")
        ->check(CLI::Validator(
            [](const std::string &value) {
                if (value.empty()) return std::string("cannot be empty");
                // A shell expands "~" only at the start of a word: in
                // "--root=~/kr" or quoted it would name a directory "~".
                if (value.starts_with('~'))
                    return std::string(
                               "a leading ~ is not expanded here; write the path out, "
                               "such as $HOME/") +
                           value.substr(value.starts_with("~/") ? 2 : 1);
                return std::string();
            },
            "", ""));
    command.add_flag("-q,--quiet", global.quiet, "Print errors only");
    command.add_flag("-v,--verbose", global.verbose, "Also print URLs, paths and timings");
}

// The names of the options of a command ("--reinstall", "-q"), the global
// ones included.
std::vector<std::string> option_names(const CLI::App &command) {
    std::vector<std::string> names;
    for (const CLI::Option *option : command.get_options()) {
        for (const std::string &name : option->get_lnames()) names.push_back("--" + name);
        for (const std::string &name : option->get_snames()) names.push_back("-" + name);
    }
    return names;
}

// The first argument of extras that looks like an option, without a value
// given with "=".
std::string first_option(const std::vector<std::string> &extras) {
    for (const std::string &extra : extras)
        if (extra.starts_with("-") && extra != "-" && extra != "--")
            return extra.substr(0, extra.find('='));
    return {};
}

// "kavel use: VERSION is required", naming the command that was given.
std::string usage_message(const CLI::App *app, const CLI::Error &error) {
    std::string command = "kavel";
    const CLI::App *chosen = app;
    for (const CLI::App *sub : app->get_subcommands()) {
        command += " " + sub->get_name();
        chosen = sub;
    }
    std::string message = error.what();
    // An unknown option before the command is the top level's extra.
    std::string option = first_option(chosen->remaining());
    if (option.empty()) option = first_option(app->remaining());
    if (app->get_subcommands().empty() && message == "A subcommand is required") {
        const auto extra = app->remaining();
        if (extra.empty())
            message = "a command is required";
        else if (extra.front().starts_with("-") && option.empty())
            message = "unknown option: " + extra.front();
        else if (!option.empty())
            message = unknown_option_message(option, option_names(*app));
        else
            message = unknown_command_message(extra.front(), command_names());
    } else if (dynamic_cast<const CLI::ExtrasError *>(&error) && !option.empty()) {
        message = unknown_option_message(option, option_names(*chosen));
    }
    return usage_text(command, message) + "\n";
}

// Whether only the named command need be declared in full: "help" and
// "completion" read every command's arguments, and an unknown name gets a
// suggestion from the whole table.
bool declares_alone(std::string_view name) {
    if (name == "help" || name == "completion") return false;
    for (const command &entry : command_table())
        if (entry.name == name) return true;
    return false;
}

enum class outcome { ran, declare_all };

// Parses with every command declared, or with only `only` declared in full
// (the others by name and summary, as --help lists them). declare_all when
// a command declared by name only was chosen or the parse failed: the whole
// table then parses again, so its messages and help are the same.
outcome parse_and_run(int argc, char **argv, std::string_view only, int &status) {
    CLI::App app{"kavel: install, switch between and use several Python versions.", "kavel"};
    app.set_version_flag("--version", "kavel " KAVEL_CLI_VERSION);
    app.require_subcommand(1);

    // One set of global options for all commands, before or after the command.
    global_options global;
    add_global_options(app, global);

    std::vector<std::pair<CLI::App *, command_runner>> runners;
    for (const command &entry : command_table()) {
        CLI::App *sub = app.add_subcommand(entry.name, entry.summary);
        if (!only.empty() && entry.name != only) continue;
        add_global_options(*sub, global);
        runners.emplace_back(sub, entry.define(*sub));
    }

    app.footer(help_footer());
    app.failure_message(usage_message);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &error) {
        if (!only.empty()) return outcome::declare_all;
        // Help and --version print to standard output and succeed; the rest
        // print the parser's message to standard error, and exit with 2
        // whatever code the parser gives them.
        status = app.exit(error) == 0 ? 0 : k_usage_error;
        return outcome::ran;
    }
    const auto chosen = std::find_if(runners.begin(), runners.end(),
                                     [](const auto &runner) { return runner.first->parsed(); });
    if (chosen == runners.end()) {
        if (!only.empty()) return outcome::declare_all;
        status = k_usage_error;
        return outcome::ran;
    }
    if (global.quiet && global.verbose) {
        status = usage_error("kavel", "--quiet and --verbose cannot be used together");
        return outcome::ran;
    }
    set_verbosity(global.quiet     ? verbosity::quiet
                  : global.verbose ? verbosity::verbose
                                   : verbosity::normal);
    set_root_option(global.root);
    const auto started = std::chrono::steady_clock::now();
    status = chosen->second(global);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    detail("Took %.2f s\n", took.count());
    if (interrupting_signal() != 0) {
        fail(chosen->first->get_name(), "interrupted");
        status = interrupted_exit_status();
    }
    return outcome::ran;
}

}  // namespace

std::string_view named_command(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") return {};
        if (arg == "--root") {
            ++i;
            continue;
        }
        if (!arg.starts_with('-')) return arg;
    }
    return {};
}

int run_command_line(int argc, char **argv) {
    arm_interrupts();
    // Declaring every command's arguments is most of a start-up's work: the
    // one command named is declared alone first.
    int status = k_usage_error;
    const std::string_view name = named_command(argc, argv);
    if (declares_alone(name) && parse_and_run(argc, argv, name, status) == outcome::ran)
        return status;
    parse_and_run(argc, argv, {}, status);
    return status;
}

}  // namespace kavel::cli
