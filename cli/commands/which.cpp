// kavel which [VERSION]
#include <cstdio>

#include "commands/commands.h"
#include "host/failure.h"
#include "host/request.h"
#include "host/session.h"
#include "kavel.h"
#include "shell/follow_up.h"
#include "terminal/output.h"
#include "terminal/terminal_text.h"

namespace kavel::cli {
// The name comes either from the active version or from the newest way of matching the request,
// resolve_request() on installed versions; both then pass the same checks on disk before a path is
// printed.
int run_which(const which_options &options) {
    if (options.version_given && is_blank(options.version))
        return usage_error("kavel which", "VERSION cannot be empty");
    session storage(options.root, session::access::read_only);
    if (!storage.usable("which")) return 1;

    std::string name;
    if (!options.version_given) {
        name = kavel_get_current_version();
        if (name.empty())
            return fail("which",
                        "no version is active; choose one with: " + kavel_command("use VERSION"));
    } else {
        const auto request = describe_request(options.version);
        // Empty both for a text that is no request and for a request without an installed match;
        // the branch below tells the two apart through request.
        const auto installed =
            request ? resolve_request(options.version, KAVEL_RESOLVE_INSTALLED) : std::nullopt;
        if (!installed) {
            if (request && request->kind == request_description::form::specifier) {
                fail_with_last_error("which");
                warn("Install one with: %s\n",
                     kavel_command("install " + shell_word(request->text)).c_str());
                return 1;
            }
            // The request's own text if there is one, otherwise what was typed, so that the
            // message can name even a text that could not be read as a version.
            const std::string wanted = request ? request->text : options.version;
            fail("which", "Python version " + wanted + " is not installed");
            // The hint is held back for other texts, as the install command shown would not name a
            // version.
            if (is_plain_version(wanted))
                warn("Install it with: %s\n", kavel_command("install " + wanted).c_str());
            return 1;
        }
        name = *installed;
    }
    const std::string version_dir = storage.version_dir(name);
    // Needed above all for the active version, whose name was not checked against the installed
    // ones and may have outlived its directory.
    if (!is_directory(version_dir))
        return fail("which", "Python version " + name + " is not installed at " + version_dir);
    const std::string interpreter = storage.interpreter_path(name);
    // A directory alone does not prove a usable installation; the path is printed only if a
    // regular file stands there.
    if (!is_regular_file(interpreter))
        return fail("which", "no interpreter in " + version_dir +
                                 " (looked for python and "
                                 "python.exe)");
    std::printf("%s\n", terminal_text(interpreter).c_str());
    return 0;
}

}  // namespace kavel::cli
