// kavel uninstall VERSION
#include <cstdio>

#include "commands/commands.h"
#include "kavel.h"
#include "session.h"
#include "version_name.h"

namespace kavel::cli {

int run_uninstall(const version_options &options) {
    session storage(options.root);
    const std::string name = normalized_version(options.version);
    const bool was_active = !name.empty() && name == kavel_get_current_version();
    if (kavel_uninstall(options.version.c_str()) != 0) return fail_with_last_error("uninstall");
    std::printf("Uninstalled Python %s\n", name.c_str());
    if (was_active) note("No version is active now; choose one with: kavel use VERSION\n");
    return 0;
}

}  // namespace kavel::cli
