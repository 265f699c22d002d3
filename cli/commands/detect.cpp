// kavel detect [DIR]
#include <cstdio>

#include "commands/commands.h"
#include "project.h"
#include "request.h"
#include "session.h"
#include "terminal_text.h"

namespace kavel::cli {

int run_detect(const detect_options &options) {
    if (options.dir.empty()) return usage_error("kavel detect", "DIR cannot be empty");
    // Detection reads only the project directory, so the storage tree is
    // neither needed nor created.
    if (!is_directory(options.dir)) return fail("detect", "no such directory: " + options.dir);
    const project_search search = find_project(options.dir);
    if (search.result == project_search::outcome::failed) return fail_with_last_error("detect");
    if (search.result == project_search::outcome::none)
        return fail("detect", "no .python-version, pyproject.toml or Pipfile in " + options.dir +
                                  " or a parent directory");
    const project &found = search.found;
    if (found.detected.empty())
        return fail("detect", "no Python version found in " + found.dir +
                                  " (looked at .python-version, pyproject.toml and Pipfile)");
    // The library's answer as it stands; its reading as a range on request.
    std::printf("%s\n", terminal_text(found.detected).c_str());
    note("from %s\n", found.file.c_str());
    const auto request = describe_request(found.request);
    if (found.kind == "pyproject.toml" && request &&
        request->kind == request_description::form::specifier)
        detail("requires-python reads as %s: the newest version that fits\n",
               request->text.c_str());
    return 0;
}

}  // namespace kavel::cli
