// The kavel command: parses the command line and runs one command.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <functional>
#include <string>

#include "commands/commands.h"
#include "messages.h"
#include "terminal_text.h"

namespace {

void add_root_option(CLI::App &command, std::string &root) {
    command
        .add_option("--root", root, "Storage root (default: $KAVEL_ROOT, else ~/.quendrel-kavel)")
        ->type_name("DIR")
        ->check(CLI::Validator(
            [](const std::string &value) {
                return value.empty() ? std::string("cannot be empty") : std::string();
            },
            "", ""));
}

// "kavel use: VERSION is required", naming the command that was given.
std::string usage_message(const CLI::App *app, const CLI::Error &error) {
    std::string command = "kavel";
    for (const CLI::App *sub : app->get_subcommands()) command += " " + sub->get_name();
    std::string message = error.what();
    if (app->get_subcommands().empty() && message == "A subcommand is required") {
        const auto extra = app->remaining();
        if (extra.empty())
            message = "a command is required";
        else
            message = (extra.front().starts_with("-") ? "unknown option: " : "unknown command: ") +
                      extra.front();
    }
    // The arguments were typed or generated elsewhere: shown as text.
    return kavel::cli::terminal_lines(command + ": " + message + "\nRun '" + command +
                                      " --help' for more information.\n");
}

}  // namespace

int main(int argc, char **argv) {
    using namespace kavel::cli;

    CLI::App app{"kavel: install, switch between and use several Python versions.", "kavel"};
    app.set_version_flag("--version", "kavel " KAVEL_CLI_VERSION);
    app.require_subcommand(1);

    // One root for all commands; --root may come before or after the command.
    std::string root;
    add_root_option(app, root);
    std::function<int()> run;

    list_options list;
    auto *list_cmd = app.add_subcommand("list", "List installed versions, or installable releases");
    list_cmd->add_flag("--remote", list.remote,
                       "List the releases that can be installed, newest first");
    list_cmd->add_flag("--refresh", list.refresh,
                       "With --remote: fetch the release index now, even when the cached list "
                       "is fresh");
    list_cmd->add_flag("--json", list.json, "Print the library's JSON unchanged");
    auto *list_prefix = list_cmd->add_option(
        "PREFIX", list.prefix, "Only versions that start with these components, such as 3.12");
    add_root_option(*list_cmd, root);
    list_cmd->callback([&, list_prefix] {
        list.root = root;
        list.prefix_given = list_prefix->count() > 0;
        run = [&] { return run_list(list); };
    });

    install_options install;
    auto *install_cmd = app.add_subcommand(
        "install", "Install a version (a prefix such as 3.12 picks the newest release)");
    auto *install_version = install_cmd->add_option(
        "VERSION", install.version,
        "Release or prefix to install (default: the version the current directory asks for)");
    add_root_option(*install_cmd, root);
    install_cmd->callback([&, install_version] {
        install.root = root;
        install.version_given = install_version->count() > 0;
        run = [&] { return run_install(install); };
    });

    version_options uninstall;
    auto *uninstall_cmd = app.add_subcommand("uninstall", "Remove an installed version");
    uninstall_cmd->add_option("VERSION", uninstall.version, "Installed version to remove")
        ->required();
    add_root_option(*uninstall_cmd, root);
    uninstall_cmd->callback([&] {
        uninstall.root = root;
        run = [&] { return run_uninstall(uninstall); };
    });

    version_options use;
    auto *use_cmd = app.add_subcommand("use", "Make an installed version the active one");
    use_cmd
        ->add_option("VERSION", use.version,
                     "Installed version, a prefix such as 3.12 (newest match), or 'latest'")
        ->required();
    add_root_option(*use_cmd, root);
    use_cmd->callback([&] {
        use.root = root;
        run = [&] { return run_use(use); };
    });

    current_options current;
    auto *current_cmd = app.add_subcommand("current", "Print the active version");
    add_root_option(*current_cmd, root);
    current_cmd->callback([&] {
        current.root = root;
        run = [&] { return run_current(current); };
    });

    version_options enable_pip;
    auto *enable_pip_cmd = app.add_subcommand(
        "enable-pip", "Turn on site imports (needed by pip) in an installed version");
    enable_pip_cmd->add_option("VERSION", enable_pip.version, "Installed version")->required();
    add_root_option(*enable_pip_cmd, root);
    enable_pip_cmd->callback([&] {
        enable_pip.root = root;
        run = [&] { return run_enable_pip(enable_pip); };
    });

    detect_options detect;
    auto *detect_cmd = app.add_subcommand(
        "detect",
        "Print the version a project asks for (.python-version, pyproject.toml, Pipfile)");
    detect_cmd->add_option("DIR", detect.dir, "Project directory (default: the current one)");
    add_root_option(*detect_cmd, root);
    detect_cmd->callback([&] {
        detect.root = root;
        run = [&] { return run_detect(detect); };
    });

    venv_options venv;
    auto *venv_cmd = app.add_subcommand("venv", "Create a virtual environment");
    auto *venv_python =
        venv_cmd
            ->add_option(
                "--python", venv.python,
                "Installed version or prefix (default: the project's version if installed, "
                "else the active one)")
            ->type_name("VERSION");
    venv_cmd->add_option("DIR", venv.dir, "Directory of the new environment")->required();
    add_root_option(*venv_cmd, root);
    venv_cmd->callback([&, venv_python] {
        venv.root = root;
        venv.python_given = venv_python->count() > 0;
        run = [&] { return run_venv(venv); };
    });

    which_options which;
    auto *which_cmd = app.add_subcommand(
        "which", "Print the interpreter path of the active or the given installed version");
    auto *which_version = which_cmd->add_option(
        "VERSION", which.version, "Installed version or prefix (default: the active one)");
    add_root_option(*which_cmd, root);
    which_cmd->callback([&, which_version] {
        which.root = root;
        which.version_given = which_version->count() > 0;
        run = [&] { return run_which(which); };
    });

    clean_options clean;
    auto *clean_cmd = app.add_subcommand(
        "clean",
        "Remove kept archives of versions that are not installed, and leftover temporary files");
    clean_cmd->add_flag("--all", clean.all, "Remove every kept archive");
    add_root_option(*clean_cmd, root);
    clean_cmd->callback([&] {
        clean.root = root;
        run = [&] { return run_clean(clean); };
    });

    app.footer("Run 'kavel COMMAND --help' for the options of one command.");
    app.failure_message(usage_message);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &error) {
        // Help and --version print to standard output and succeed; the rest
        // print the parser's message to standard error.
        return app.exit(error) == 0 ? 0 : k_usage_error;
    }
    return run ? run() : k_usage_error;
}
