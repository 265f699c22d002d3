// kavel detect [DIR]
#include <cstdio>

#include "commands/commands.h"
#include "host/failure.h"
#include "host/project.h"
#include "host/request.h"
#include "host/session.h"
#include "terminal/output.h"
#include "terminal/terminal_text.h"

namespace kavel::cli {

// Prints the version request that applies to a directory. The failures are told apart first (bad
// argument, failed search, no project file, a file that names nothing), so from the printf on
// there is an answer and the exit code is 0.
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
    // An unreadable file is fatal only when no other file gave a version. With one, the command
    // goes on and warns further down.
    if (found.unreadable && found.detected.empty())
        return fail("detect", "cannot read " + found.file + ": " + *found.unreadable);
    if (found.detected.empty())
        return fail("detect", "no Python version found in " + found.dir +
                                  " (looked at .python-version, pyproject.toml and Pipfile)");
    if (found.unreadable)
        warn("kavel detect: cannot read %s (%s); the other project files of %s answer\n",
             found.file.c_str(), found.unreadable->c_str(), found.dir.c_str());

    // The request whole, as install and venv read it: `kavel install
    // $(kavel detect)` installs what `kavel install` does.
    const auto request = describe_request(found.asked());
    std::printf("%s\n", terminal_text(request ? request->text : found.asked()).c_str());
    // With an unreadable file, found.file names that file and not the one that answered, so no
    // origin is printed.
    if (!found.unreadable) note("from %s\n", found.file.c_str());
    if (!request)
        warn("kavel detect: %s names no version; install and venv cannot use it\n",
             found.asked().c_str());
    else if (request->text != found.detected)
        detail("The library's single answer for it is %s, the first version it names\n",
               found.detected.c_str());
    return 0;
}

}  // namespace kavel::cli
