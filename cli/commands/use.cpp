// kavel use VERSION|latest, kavel current
#include <cstdio>

#include "commands/commands.h"
#include "installed_resolve.h"
#include "kavel.h"
#include "session.h"
#include "terminal_text.h"
#include "version_request.h"

namespace kavel::cli {

int run_use(const version_options &options) {
    if (is_blank(options.version)) return usage_error("kavel use", "VERSION cannot be empty");
    session storage(options.root);
    if (!storage.usable("use")) return 1;
    // A text that is no request goes to the library as typed: it refuses
    // empty and path-like names with its own words, and finds a directory
    // of another name ("v3.12") itself.
    std::string target = options.version;
    if (auto request = version_request::parse(options.version)) {
        if (auto installed = newest_installed(*request)) {
            target = *installed;
        } else if (request->kind() == version_request::form::version) {
            fail("use", "Python version " + request->text() + " is not installed at " +
                            storage.version_dir(request->text()));
            warn("Install it with: kavel install %s\n", request->text().c_str());
            return 1;
        } else if (request->kind() == version_request::form::specifier) {
            fail("use", "no installed version matches " + request->text());
            warn("Install one with: kavel install %s\n", request->shell_text().c_str());
            return 1;
        }
    }
    if (kavel_use(target.c_str()) != 0) return fail_with_last_error("use");
    const std::string active = kavel_get_current_version();
    std::printf("Now using Python %s\n", terminal_text(active).c_str());
    detail("%s/current -> %s\n", storage.root().c_str(), storage.version_dir(active).c_str());
    return 0;
}

int run_current(const current_options &options) {
    session storage(options.root);
    if (!storage.usable("current")) return 1;
    const std::string active = kavel_get_current_version();
    if (active.empty())
        return fail("current", "no version is active; choose one with: kavel use VERSION");
    std::printf("%s\n", terminal_text(active).c_str());
    if (!is_directory(storage.version_dir(active)))
        warn("kavel current: %s is not installed any more\n", active.c_str());
    return 0;
}

}  // namespace kavel::cli
