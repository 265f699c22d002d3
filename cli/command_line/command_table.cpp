// Each command's arguments, in the order `kavel --help` lists the commands.
#include "command_line/command_table.h"

#include <CLI/CLI.hpp>
#include <cctype>
#include <cstdio>
#include <memory>

#include "commands/commands.h"
#include "shell/help_text.h"
#include "terminal/terminal_text.h"

namespace kavel::cli {
namespace {

// The parser fills *options during the parse, after this function has returned. The values
// therefore live in a shared_ptr that the returned runner also holds, and the caller must keep the
// runner until parsing is over. The other definers with arguments follow the same pattern.
command_runner define_list(CLI::App &command) {
    auto options = std::make_shared<list_options>();
    command.add_flag("--remote", options->remote,
                     "List the releases that can be installed, newest first");
    command.add_flag("--refresh", options->refresh,
                     "With --remote: fetch the release index now, even when the cached list is "
                     "fresh");
    command.add_flag("--json", options->json, "Print the library's JSON unchanged");
    CLI::Option *prefix = command.add_option(
        "PREFIX", options->prefix,
        "Only versions a request accepts: a prefix such as 3.12, or a specifier such as "
        "'>=3.10'");
    return [options, prefix](const global_options &global) {
        // Copied when the command runs, since at declaration time the global options are not
        // parsed yet.
        options->root = global.root;
        // count() tells a PREFIX left out from one given as an empty string; the text alone could
        // not. The Option belongs to the subcommand, so the parser must still exist when the
        // runner is called.
        options->prefix_given = prefix->count() > 0;
        return run_list(*options);
    };
}

command_runner define_install(CLI::App &command) {
    auto options = std::make_shared<install_options>();
    command.add_option("VERSION", options->versions,
                       "Releases to install: 3.12.6, a prefix such as 3.12 (the newest "
                       "release), '>=3.10,<3.13' or latest (default: the version the project "
                       "asks for)");
    // Set on the subcommand, so it shows in the help of install and not in that of kavel.
    command.footer(install_help_footer());
    command.add_flag("--reinstall", options->reinstall,
                     "Install again an installed version that satisfies the request, from the "
                     "kept archive; the new tree replaces the installed one in one step");
    return [options](const global_options &global) {
        options->root = global.root;
        return run_install(*options);
    };
}

// The commands that name one installed version.
template <int (*Run)(const version_options &)>
command_runner define_version_command(CLI::App &command, const char *version_help) {
    // Run is a template argument, so uninstall, use and enable-pip each get their own runner while
    // sharing the declaration and the binding of the root.
    auto options = std::make_shared<version_options>();
    // Without VERSION the parse itself fails, as a usage error with status 2, and Run is not
    // called. Whether the text names an installed version is left to Run.
    command.add_option("VERSION", options->version, version_help)->required();
    return [options](const global_options &global) {
        options->root = global.root;
        return Run(*options);
    };
}

command_runner define_uninstall(CLI::App &command) {
    return define_version_command<run_uninstall>(
        command, "Installed version to remove (a request that names one)");
}

command_runner define_use(CLI::App &command) {
    return define_version_command<run_use>(
        command,
        "Installed version: 3.12.6, a prefix such as 3.12 or a specifier such as '>=3.10' (the "
        "newest match), or latest");
}

command_runner define_enable_pip(CLI::App &command) {
    return define_version_command<run_enable_pip>(command,
                                                  "Installed version (a request that names one)");
}

// Declares no arguments, so the parser rejects anything extra after "current", and there are no
// parsed values to keep alive: the runner captures nothing.
command_runner define_current(CLI::App &) {
    return [](const global_options &global) { return run_current({global.root}); };
}

command_runner define_detect(CLI::App &command) {
    auto options = std::make_shared<detect_options>();
    // When DIR is left out, options->dir keeps the default of its struct; no separate flag tells
    // run_detect whether it was given.
    command.add_option("DIR", options->dir, "Project directory (default: the current one)");
    return [options](const global_options &global) {
        options->root = global.root;
        return run_detect(*options);
    };
}

command_runner define_venv(CLI::App &command) {
    auto options = std::make_shared<venv_options>();
    // Kept so that the runner can ask afterwards whether --python was typed; the default version
    // depends on that.
    CLI::Option *python =
        command
            .add_option("--python", options->python,
                        "Installed version, prefix or specifier (default: the project's version if "
                        "installed, else the active one)")
            ->type_name("VERSION");
    // Positional and required, unlike --python: "kavel venv --python 3.12" alone is a usage error.
    command.add_option("DIR", options->dir, "Directory of the new environment")->required();
    return [options, python](const global_options &global) {
        options->root = global.root;
        options->python_given = python->count() > 0;
        return run_venv(*options);
    };
}

command_runner define_pin(CLI::App &command) {
    auto options = std::make_shared<pin_options>();
    command.add_option("VERSION", options->version,
                       "Version or specifier to write to .python-version here (default: print "
                       "the pinned version and its file)");
    // Not tied to VERSION on the parser, so "kavel pin --force" parses and both values go to
    // run_pin as they are.
    command.add_flag("--force", options->force, "Pin it even when no release matches it");
    return [options](const global_options &global) {
        options->root = global.root;
        return run_pin(*options);
    };
}

command_runner define_which(CLI::App &command) {
    auto options = std::make_shared<which_options>();
    CLI::Option *version =
        command.add_option("VERSION", options->version,
                           "Installed version, prefix or specifier (default: the active one)");
    return [options, version](const global_options &global) {
        options->root = global.root;
        // Must be read in the runner: at declaration the count is still zero, and the active
        // version would be chosen each time.
        options->version_given = version->count() > 0;
        return run_which(*options);
    };
}

command_runner define_clean(CLI::App &command) {
    auto options = std::make_shared<clean_options>();
    command.add_flag("--all", options->all, "Remove every kept archive");
    return [options](const global_options &global) {
        options->root = global.root;
        return run_clean(*options);
    };
}

// The order here is the order of the help. An entry without a last field, such as list, current or
// clean, completes to nothing. The start-up code compares names with "help" and "completion" to
// decide whether all commands must be declared, so renaming either entry means changing that test
// as well.
constexpr command k_commands[] = {
    {"list", "List installed versions, or installable releases", define_list},
    {"install", "Install versions: 3.12.6, 3.12 (the newest release), '>=3.10,<3.13' or latest",
     define_install, completes::release},
    {"uninstall", "Remove an installed version", define_uninstall, completes::installed_version},
    {"use", "Make an installed version the active one", define_use, completes::installed_version},
    {"current", "Print the active version", define_current},
    {"enable-pip", "Turn on site imports (needed by pip) in an installed version",
     define_enable_pip, completes::installed_version},
    {"detect",
     "Print the version a project asks for (.python-version, pyproject.toml, Pipfile; here or "
     "in a parent directory)",
     define_detect, completes::directory},
    {"venv", "Create a virtual environment", define_venv, completes::directory},
    {"which", "Print the interpreter path of the active or the given installed version",
     define_which, completes::installed_version},
    {"clean",
     "Remove kept archives of versions that are not installed, and leftover temporary files",
     define_clean},
    {"pin", "Pin the project's version in .python-version, or print it", define_pin,
     completes::installed_version},
    {"completion", "Print a completion script for bash, zsh or fish", define_completion,
     completes::shell_name},
    {"help", "Show the help of kavel or of one command", define_help, completes::command_name},
};

}  // namespace

// A view of the constant array, not a copy; it and the names in it stay valid for the whole run.
std::span<const command> command_table() {
    return k_commands;
}

std::vector<std::string> command_names() {
    std::vector<std::string> names;
    for (const command &entry : k_commands) names.emplace_back(entry.name);
    return names;
}

// The text goes through "%s" because a message may quote typed input containing a percent sign.
// Returning the status lets a caller report and return in one statement.
int usage_error(const std::string &command, const std::string &message) {
    std::fprintf(stderr, "%s\n", usage_text(command, message).c_str());
    return k_usage_error;
}

// For "kavel use" and "VERSION is required" this gives "kavel use: VERSION is required", then "Run
// 'kavel use --help' for more information." Only the message passes through terminal_text; command
// is inserted as it is, so callers must build it from known names, not from typed text.
std::string usage_text(const std::string &command, const std::string &message) {
    return command + ": " + terminal_text(message) + "\nRun '" + command +
           " --help' for more information.";
}

bool is_blank(std::string_view text) {
    // Empty text skips the loop and counts as blank. The cast is needed because isspace is
    // undefined for negative values, which bytes above 127 become where char is signed.
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace kavel::cli
