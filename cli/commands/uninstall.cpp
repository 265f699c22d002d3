// kavel uninstall VERSION
#include <cstdio>

#include "commands/commands.h"
#include "kavel.h"
#include "session.h"
#include "terminal_text.h"
#include "version_name.h"

namespace kavel::cli {

int run_uninstall(const version_options &options) {
    if (is_blank(options.version)) return usage_error("uninstall", "VERSION cannot be empty");
    session storage(options.root);
    if (!storage.usable("uninstall")) return 1;
    const std::string name = normalized_version(options.version);
    const bool was_active = !name.empty() && name == kavel_get_current_version();
    if (kavel_uninstall(options.version.c_str()) != 0) {
        fail_with_last_error("uninstall");
        if (is_version_component(name) && !is_directory(storage.version_dir(name)))
            note("The installed versions are listed by: kavel list\n");
        return 1;
    }
    std::printf("Uninstalled Python %s\n", terminal_text(name).c_str());
    if (was_active) note("No version is active now; choose one with: kavel use VERSION\n");
    return 0;
}

}  // namespace kavel::cli
