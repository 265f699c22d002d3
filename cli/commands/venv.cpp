// kavel venv [--python VERSION] DIR
#include <cstdio>
#include <optional>

#include "commands/commands.h"
#include "host/failure.h"
#include "host/project.h"
#include "host/request.h"
#include "host/session.h"
#include "kavel.h"
#include "shell/follow_up.h"
#include "terminal/output.h"
#include "terminal/terminal_text.h"

namespace kavel::cli {
namespace {

// The version asked for with --python: the newest installed match. A text
// that is no request, or a version that is not installed, goes to the
// library, whose refusal names it. Nothing after a refusal.
std::optional<std::string> asked_version(const std::string &python) {
    auto request = describe_request(python);
    if (!request) return python;
    if (auto installed = resolve_request(python, KAVEL_RESOLVE_INSTALLED)) return *installed;
    if (request->kind == request_description::form::specifier) {
        fail_with_last_error("venv");
        warn("Install one with: %s\n",
             kavel_command("install " + shell_word(request->text)).c_str());
        return std::nullopt;
    }
    return request->text;
}

// The project's version if installed; empty means the active one.
std::string project_version_or_active() {
    const project_search search = find_project(".");
    if (search.result != project_search::outcome::found || search.found.detected.empty()) return {};
    const project &found = search.found;
    if (auto installed = resolve_request(found.asked(), KAVEL_RESOLVE_INSTALLED)) {
        note("The project asks for %s\n", found.described().c_str());
        return *installed;
    }
    note("The project asks for %s, which is not installed; using the active version\n",
         found.described().c_str());
    return {};
}

// An environment holds its own interpreter, which the venv module puts in
// bin (or Scripts on Windows); the library's minimal environment is only
// "bin" and "pyvenv.cfg".
bool has_interpreter(const std::string &dir) {
    for (const char *name : {"/bin/python", "/bin/python3", "/Scripts/python.exe"})
        if (is_regular_file(dir + name)) return true;
    return false;
}

}  // namespace

int run_venv(const venv_options &options) {
    if (is_blank(options.dir)) return usage_error("kavel venv", "DIR cannot be empty");
    if (options.python_given && is_blank(options.python))
        return usage_error("kavel venv", "--python cannot be empty");
    session storage(options.root, session::access::read_only);
    if (!storage.usable("venv")) return 1;
    std::string version;
    if (options.python_given) {
        auto asked = asked_version(options.python);
        if (!asked) return 1;
        version = *asked;
    } else {
        version = project_version_or_active();
    }
    if (kavel_create_venv(version.empty() ? nullptr : version.c_str(), options.dir.c_str()) != 0)
        return fail_with_last_error("venv");
    const std::string used = version.empty() ? std::string(kavel_get_current_version()) : version;
    if (is_regular_file(options.dir + "/pyvenv.cfg") && !has_interpreter(options.dir)) {
        note(
            "kavel venv: wrote a minimal environment description; the interpreter of %s cannot "
            "run on this system\n",
            used.c_str());
        say("%s\n", (options.dir + "/pyvenv.cfg").c_str());
        return 0;
    }
    say("Created a virtual environment for Python %s in %s\n", used.c_str(), options.dir.c_str());
    return 0;
}

}  // namespace kavel::cli
