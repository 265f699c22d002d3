/*
 * Sets up a throwaway home, storage root and project for each test, and points the test process's
 * own HOME and mirror away from the real ones. Runs of the command take their environment from
 * env() and get the root appended as a trailing --root, so command and library work on the same
 * storage tree. The library queries open that root in the test process for comparison with what
 * the command prints. The text helpers at the end turn raw output into lines a test can compare,
 * with terminal control removed where needed.
 */
#include "cli/support/cli_fixture.h"

#include <cctype>
#include <sstream>

#include "kavel.h"
#include "support/closed_port.h"
#include "support/embeddable_archive.h"
#include "support/file_tree.h"
#include "support/http_server.h"
#include "support/storage_tree.h"

namespace kavel::test {

// The initialisers depend on declaration order: environment exists before the mirror is set
// through it, and dir_ before the paths below it.
cli_fixture::cli_fixture()
    : home_(dir_ / "home"),
      root_(dir_ / "root"),
      project_(dir_ / "project"),
      offline_mirror_(use_closed_port_mirror(environment)) {
    make_dirs(home_);
    make_dirs(project_);
    // The library calls of the test process stay off the network (the
    // mirror above) and out of the real home as well.
    environment.set("HOME", home_);
}

cli_env cli_fixture::env() const {
    // The same origin as the test process's, so both use one release cache.
    return cli_env{home_,        project_, {{"KAVEL_PYTHON_MIRROR", offline_mirror_}},
                   std::nullopt, {},       std::nullopt};
}

cli_result cli_fixture::kavel(std::vector<std::string> args) const {
    return kavel(std::move(args), env());
}

cli_result cli_fixture::kavel(std::vector<std::string> args, const cli_env &run_env) const {
    args.push_back("--root");
    args.push_back(root_);
    return run_cli(args, run_env);
}

cli_result cli_fixture::kavel_on_terminal(std::vector<std::string> args, const cli_env &run_env,
                                          unsigned short columns) const {
    args.push_back("--root");
    args.push_back(root_);
    return run_cli_on_terminal(args, run_env, columns);
}

void cli_fixture::fake_install(const std::string &name) const {
    test::fake_install(root_, name);
}

void cli_fixture::make_active(const std::string &name) const {
    test::make_active(root_, name);
}

const std::vector<std::string> &cli_fixture::archive_files() {
    return embeddable_archive_files();
}

std::string cli_fixture::archive_bytes() {
    return embeddable_archive_bytes();
}

void cli_fixture::put_archive(const std::string &name) const {
    make_dirs(root_ + "/downloads");
    write_file(archive_path(name), archive_bytes());
}

// The answer is copied into a string before kavel_cleanup, so what the caller gets does not depend
// on the library staying initialised.
std::string cli_fixture::library_installed_json() const {
    kavel_init(root_.c_str());
    std::string text = kavel_list_installed_json();
    kavel_cleanup();
    return text;
}

std::string cli_fixture::library_remote_json() const {
    kavel_init(root_.c_str());
    std::string text = kavel_list_remote_json();
    kavel_cleanup();
    return text;
}

// For example, "\x1b[31mred\x1b[0m" becomes "red": the inner loop stops on the letter and the
// outer ++i steps over it. A sequence cut off at the end of the text is dropped, while an escape
// without "[" is kept.
std::string without_escapes(const std::string &text) {
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
            // A control sequence ends at its first letter.
            i += 2;
            while (i < text.size() && !std::isalpha(static_cast<unsigned char>(text[i]))) ++i;
            continue;
        }
        plain += text[i];
    }
    return plain;
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final newline adds no empty line, and empty text gives no lines.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> screen_lines(const std::string &terminal_output) {
    std::vector<std::string> lines;
    for (std::string line : lines_of(without_escapes(terminal_output))) {
        // A terminal turns "\n" into "\r\n"; the text after the last
        // carriage return is what stays on screen.
        while (!line.empty() && line.back() == '\r') line.pop_back();
        // With the trailing returns gone, "10%\r50%" leaves "50%". Stripping them first matters,
        // as a return at the very end would otherwise erase the whole line.
        if (auto cr = line.rfind('\r'); cr != std::string::npos) line.erase(0, cr + 1);
        lines.push_back(line);
    }
    return lines;
}

cli_env cli_mirror_fixture::mirror_env() const {
    cli_env run_env = env();
    run_env.vars["KAVEL_PYTHON_MIRROR"] = server.origin();
    return run_env;
}

std::string installed_line(const std::string &version, const std::string &dir) {
    return "Installed Python " + version + " at " + dir + "\n";
}

}  // namespace kavel::test
