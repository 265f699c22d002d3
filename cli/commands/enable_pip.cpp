// kavel enable-pip VERSION
#include <cstdio>

#include "commands/commands.h"
#include "kavel.h"
#include "session.h"
#include "terminal_text.h"
#include "version_name.h"

namespace kavel::cli {

int run_enable_pip(const version_options &options) {
    if (is_blank(options.version)) return usage_error("enable-pip", "VERSION cannot be empty");
    session storage(options.root);
    if (!storage.usable("enable-pip")) return 1;
    if (kavel_enable_pip(options.version.c_str()) != 0) return fail_with_last_error("enable-pip");
    std::printf("Enabled site imports for Python %s\n",
                terminal_text(normalized_version(options.version)).c_str());
    return 0;
}

}  // namespace kavel::cli
