// kavel completion bash|zsh|fish
#include "shell/completion.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <string>

#include "command_line/command_table.h"
#include "host/catalogue.h"
#include "host/session.h"
#include "kavel.h"
#include "terminal/terminal_text.h"

namespace kavel::cli {
namespace {

// The type names the parser shows for option values ("--root DIR").
completes value_of(const CLI::Option &option) {
    // The name is compared whole, so an option with another type name, or a flag with none,
    // completes nothing.
    const std::string type = option.get_type_name();
    if (type == "DIR") return completes::directory;
    if (type == "VERSION") return completes::installed_version;
    return completes::nothing;
}

// Turns the parser's own option list into the records the script writer takes, so the scripts
// follow the parser's definitions. model_of calls it once for the parent command and once for each
// subcommand.
std::vector<completion_option> options_of(const CLI::App &app) {
    std::vector<completion_option> options;
    for (const CLI::Option *option : app.get_options()) {
        // Positionals have no names; an empty group hides an option.
        if (!option->nonpositional() || option->get_group().empty()) continue;
        completion_option described;
        // CLI11 stores names without their dashes, so they are put back here: "h" becomes "-h" and
        // "root" becomes "--root".
        for (const std::string &name : option->get_snames()) described.names.push_back("-" + name);
        for (const std::string &name : option->get_lnames()) described.names.push_back("--" + name);
        described.help = option->get_description();
        described.takes_value = !option->get_type_name().empty();
        described.value = value_of(*option);
        options.push_back(std::move(described));
    }
    return options;
}

// Compares the full name lists, order included. An option named -h and --help in both lists counts
// as global, while one that shares just one of the two names does not.
bool is_global(const completion_option &option, const std::vector<completion_option> &global) {
    for (const completion_option &g : global)
        if (g.names == option.names) return true;
    return false;
}

// The global options are collected first because the loop filters against them: an option the
// parent also has stays out of the command's own list. Commands come in the order of
// command_table(), and each entry must be registered with the parser, since get_subcommand throws
// for a name it does not know.
completion_model model_of(const CLI::App &app) {
    completion_model model;
    model.global_options = options_of(app);
    for (const command &entry : command_table()) {
        const CLI::App *sub = app.get_subcommand(entry.name);
        completion_command described{entry.name, entry.summary, {}, entry.argument};
        for (completion_option &option : options_of(*sub))
            if (!is_global(option, model.global_options))
                described.options.push_back(std::move(option));
        model.commands.push_back(std::move(described));
    }
    return model;
}

// One version name a line, for the scripts; nothing on failure.
int print_versions(const std::string &kind, const std::string &root) {
    // The calls below take no root; it is given to the session alone, so the session has to be
    // constructed before either list is asked for.
    session storage(root, session::access::read_only);
    std::vector<std::string> names;
    if (kind == "installed") {
        names = version_names(installed_versions());
    } else if (auto releases = parse_releases(kavel_list_remote_json())) {
        // A kind other than "installed" means remote; the check on --versions admits no third
        // value. A list that cannot be parsed leaves names empty, and the exit code is still 0.
        names = version_names(*releases);
    }
    for (const std::string &name : names) std::printf("%s\n", terminal_text(name).c_str());
    return 0;
}

}  // namespace

command_runner define_completion(CLI::App &subcommand) {
    // CLI11 keeps a reference to the bound variables and writes them during parsing, after this
    // function has returned. The shared pointers captured by the returned runner keep them alive,
    // so that runner must exist until parsing is over.
    auto shell = std::make_shared<std::string>();
    auto versions = std::make_shared<std::string>();
    subcommand.add_option("SHELL", *shell, "bash, zsh or fish")
        ->check(CLI::IsMember({"bash", "zsh", "fish"}))
        ->required();
    // Asked by the scripts themselves, so not shown in the help.
    subcommand.add_option("--versions", *versions, "Print installed or remote version names")
        ->check(CLI::IsMember({"installed", "remote"}))
        ->group("");
    // Just the pointer is taken here. The model is built when the command runs, so subcommands
    // registered after this one are included.
    const CLI::App *app = subcommand.get_parent();
    return [app, shell, versions](const global_options &global) {
        // The query wins over the script. SHELL is required all the same, so a call reads
        // `completion bash --versions installed`, and the shell is then ignored.
        if (!versions->empty()) return print_versions(*versions, global.root);
        std::fputs(completion_script(*shell, model_of(*app)).c_str(), stdout);
        return 0;
    };
}

}  // namespace kavel::cli
