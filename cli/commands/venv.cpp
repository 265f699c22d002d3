// kavel venv [--python VERSION] DIR
#include <cstdio>

#include "commands/commands.h"
#include "installed_resolve.h"
#include "kavel.h"
#include "session.h"
#include "version_name.h"

namespace kavel::cli {
namespace {

// The version to build on: the one asked for (matched against the installed
// versions), else the project's if installed; empty means the active one.
std::string choose_version(const session &storage, const venv_options &options) {
    if (!options.python.empty())
        return resolve_installed(storage, options.python).value_or(options.python);
    const std::string wanted = kavel_detect_version_from_dir(".");
    if (wanted.empty()) return {};
    if (auto installed = resolve_installed(storage, wanted)) return *installed;
    note("The project asks for Python %s, which is not installed; using the active version\n",
         wanted.c_str());
    return {};
}

}  // namespace

int run_venv(const venv_options &options) {
    session storage(options.root);
    const std::string version = choose_version(storage, options);
    if (kavel_create_venv(version.empty() ? nullptr : version.c_str(), options.dir.c_str()) != 0)
        return fail_with_last_error("venv");
    const std::string used =
        version.empty() ? std::string(kavel_get_current_version()) : normalized_version(version);
    std::printf("Created a virtual environment for Python %s in %s\n", used.c_str(),
                options.dir.c_str());
    return 0;
}

}  // namespace kavel::cli
