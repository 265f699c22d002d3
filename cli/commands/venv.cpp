// kavel venv [--python VERSION] DIR
#include <cstdio>
#include <optional>

#include "commands/commands.h"
#include "installed_resolve.h"
#include "kavel.h"
#include "project_search.h"
#include "session.h"
#include "version_request.h"

namespace kavel::cli {
namespace {

// The version asked for with --python: the newest installed match. A text
// that is no request, or a version that is not installed, goes to the
// library, whose refusal names it. Nothing after a refusal.
std::optional<std::string> asked_version(const std::string &python) {
    auto request = version_request::parse(python);
    if (!request) return python;
    if (auto installed = newest_installed(*request)) return *installed;
    if (request->kind() == version_request::form::specifier) {
        fail("venv", "no installed version matches " + request->text());
        warn("Install one with: kavel install %s\n", request->shell_text().c_str());
        return std::nullopt;
    }
    return request->text();
}

// The project's version if installed; empty means the active one.
std::string project_version_or_active() {
    auto project = find_project_version(".");
    if (!project || project->answer.empty()) return {};
    auto request = project->request();
    if (request)
        if (auto installed = newest_installed(*request)) {
            note("The project asks for %s\n", project->described().c_str());
            return *installed;
        }
    note("The project asks for %s, which is not installed; using the active version\n",
         project->described().c_str());
    return {};
}

}  // namespace

int run_venv(const venv_options &options) {
    session storage(options.root);
    std::string version;
    if (!options.python.empty()) {
        auto asked = asked_version(options.python);
        if (!asked) return 1;
        version = *asked;
    } else {
        version = project_version_or_active();
    }
    if (kavel_create_venv(version.empty() ? nullptr : version.c_str(), options.dir.c_str()) != 0)
        return fail_with_last_error("venv");
    const std::string used = version.empty() ? std::string(kavel_get_current_version()) : version;
    std::printf("Created a virtual environment for Python %s in %s\n", used.c_str(),
                options.dir.c_str());
    return 0;
}

}  // namespace kavel::cli
