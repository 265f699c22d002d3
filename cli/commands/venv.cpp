// kavel venv [--python VERSION] DIR
#include <cstdio>

#include "commands/commands.h"
#include "installed_resolve.h"
#include "kavel.h"
#include "session.h"
#include "terminal_text.h"
#include "version_name.h"

namespace kavel::cli {
namespace {

// The version to build on: the one asked for (matched against the installed
// versions), else the project's if installed; empty means the active one.
std::string choose_version(const session &storage, const venv_options &options) {
    if (options.python_given)
        return resolve_installed(storage, options.python).value_or(options.python);
    const std::string wanted = kavel_detect_version_from_dir(".");
    if (wanted.empty()) return {};
    if (auto installed = resolve_installed(storage, wanted)) return *installed;
    note("The project asks for Python %s, which is not installed; using the active version\n",
         wanted.c_str());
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
    if (is_blank(options.dir)) return usage_error("venv", "DIR cannot be empty");
    if (options.python_given && is_blank(options.python))
        return usage_error("venv", "--python cannot be empty");
    session storage(options.root);
    if (!storage.usable("venv")) return 1;
    const std::string version = choose_version(storage, options);
    if (kavel_create_venv(version.empty() ? nullptr : version.c_str(), options.dir.c_str()) != 0)
        return fail_with_last_error("venv");
    const std::string used =
        version.empty() ? std::string(kavel_get_current_version()) : normalized_version(version);
    if (is_regular_file(options.dir + "/pyvenv.cfg") && !has_interpreter(options.dir)) {
        note(
            "kavel venv: wrote a minimal environment description; the interpreter of %s cannot "
            "run on this system\n",
            used.c_str());
        std::printf("%s\n", terminal_text(options.dir + "/pyvenv.cfg").c_str());
        return 0;
    }
    std::printf("Created a virtual environment for Python %s in %s\n", terminal_text(used).c_str(),
                terminal_text(options.dir).c_str());
    return 0;
}

}  // namespace kavel::cli
