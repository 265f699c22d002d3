// kavel detect [DIR]
#include <cstdio>

#include "commands/commands.h"
#include "project_search.h"
#include "session.h"
#include "terminal_text.h"

namespace kavel::cli {

int run_detect(const detect_options &options) {
    if (options.dir.empty()) return usage_error("kavel detect", "DIR cannot be empty");
    // Detection reads only the project directory, so the storage tree is
    // neither needed nor created.
    if (!is_directory(options.dir)) return fail("detect", "no such directory: " + options.dir);
    auto project = find_project_version(options.dir);
    if (!project)
        return fail("detect", "no .python-version, pyproject.toml or Pipfile in " + options.dir +
                                  " or a parent directory");
    if (project->answer.empty())
        return fail("detect", "no Python version found in " + project->dir +
                                  " (looked at .python-version, pyproject.toml and Pipfile)");
    // The library's answer as it stands; its reading as a range on request.
    std::printf("%s\n", terminal_text(project->answer).c_str());
    note("from %s\n", project->file.c_str());
    if (project->requires_python)
        detail("requires-python reads as %s: the newest version that fits\n",
               project->requires_python->text().c_str());
    return 0;
}

}  // namespace kavel::cli
