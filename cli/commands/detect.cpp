// kavel detect [DIR]
#include <cstdio>

#include "commands/commands.h"
#include "kavel.h"
#include "session.h"
#include "terminal_text.h"
#include "version_name.h"

namespace kavel::cli {

int run_detect(const detect_options &options) {
    if (options.dir.empty()) return usage_error("detect", "DIR cannot be empty");
    // Detection reads only the project directory, so the storage tree is
    // neither needed nor created.
    if (!is_directory(options.dir)) return fail("detect", "no such directory: " + options.dir);
    const std::string version = kavel_detect_version_from_dir(options.dir.c_str());
    if (version.empty())
        return fail("detect", "no Python version found in " + options.dir +
                                  " (looked at .python-version, pyproject.toml and Pipfile)");
    // The project file's text, which may hold anything.
    std::printf("%s\n", terminal_text(version).c_str());
    return 0;
}

}  // namespace kavel::cli
