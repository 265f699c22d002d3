// The kavel command: parses the command line and runs one command.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <functional>
#include <string>

#include "commands/commands.h"

namespace {

// Usage errors exit with 2, whatever code the parser gives them.
constexpr int k_usage_error = 2;

void add_root_option(CLI::App &command, std::string &root) {
    command.add_option("--root", root, "Storage root (default: ~/.quendrel-kavel)")
        ->type_name("DIR");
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
    return command + ": " + message + "\nRun '" + command + " --help' for more information.\n";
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
    list_cmd->add_flag("--remote", list.remote, "List the releases that can be installed");
    list_cmd->add_flag("--json", list.json, "Print the library's JSON unchanged");
    add_root_option(*list_cmd, root);
    list_cmd->callback([&] {
        list.root = root;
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
    venv_cmd
        ->add_option("--python", venv.python,
                     "Installed version or prefix (default: the project's version if installed, "
                     "else the active one)")
        ->type_name("VERSION");
    venv_cmd->add_option("DIR", venv.dir, "Directory of the new environment")->required();
    add_root_option(*venv_cmd, root);
    venv_cmd->callback([&] {
        venv.root = root;
        run = [&] { return run_venv(venv); };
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
