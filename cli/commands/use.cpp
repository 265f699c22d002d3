// kavel use VERSION|latest, kavel current
#include <cstdio>

#include "commands/commands.h"
#include "installed_resolve.h"
#include "kavel.h"
#include "session.h"
#include "terminal_text.h"
#include "version_name.h"

namespace kavel::cli {

int run_use(const version_options &options) {
    if (is_blank(options.version)) return usage_error("use", "VERSION cannot be empty");
    session storage(options.root);
    if (!storage.usable("use")) return 1;
    std::string target = options.version;
    if (target != "latest") {
        const std::string name = normalized_version(target);
        // The library refuses empty and path-like names with its own words;
        // everything else is matched here by whole version components.
        if (is_version_component(name)) {
            auto installed = resolve_installed(storage, target);
            if (!installed) {
                fail("use", "Python version " + name + " is not installed at " +
                                storage.version_dir(name));
                if (is_plain_version(name))
                    note("Install it with: kavel install %s\n", name.c_str());
                else
                    note("The installed versions are listed by: kavel list\n");
                return 1;
            }
            target = *installed;
        }
    }
    if (kavel_use(target.c_str()) != 0) return fail_with_last_error("use");
    const std::string active = kavel_get_current_version();
    std::printf("Now using Python %s\n", terminal_text(active).c_str());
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
        note("kavel current: %s is not installed any more\n", active.c_str());
    return 0;
}

}  // namespace kavel::cli
