// kavel uninstall VERSION
#include <cstdio>

#include "commands/commands.h"
#include "host/failure.h"
#include "host/installed_choice.h"
#include "host/session.h"
#include "kavel.h"
#include "shell/follow_up.h"
#include "terminal/output.h"
#include "terminal/terminal_text.h"

namespace kavel::cli {

int run_uninstall(const version_options &options) {
    if (is_blank(options.version)) return usage_error("kavel uninstall", "VERSION cannot be empty");
    session storage(options.root, session::access::read_write);
    if (!storage.usable("uninstall")) return 1;
    // No request, or no installed match: the library says what is wrong.
    std::string target = options.version;
    // Tells whether target is a name taken from the installed versions; if it is not, a failed
    // removal also points to the list.
    bool matched = false;
    if (auto request = describe_request(options.version)) {
        installed_choice choice = one_installed("uninstall", options.version, *request);
        if (choice.refused) return 1;
        // A specifier such as '>=3.10' describes versions and names none, so without a match there
        // is nothing to hand to the library. A single version goes on, and the library words the
        // refusal.
        if (!choice.name && request->kind == request_description::form::specifier)
            return fail("uninstall", "no installed version matches " + request->text);
        matched = choice.name.has_value();
        target = choice.name.value_or(request->text);
    }
    // Has to be asked before the removal, since afterwards the library may no longer report this
    // version as current.
    const bool was_active = target == kavel_get_current_version();
    // Receives the resolved name where there is one, otherwise the request's text, or the text as
    // typed if it is no request.
    if (kavel_uninstall(target.c_str()) != 0) {
        fail_naming_version("uninstall");
        if (!matched)
            warn("The installed versions are listed by: %s\n", kavel_command("list").c_str());
        return 1;
    }
    say("Uninstalled Python %s\n", target.c_str());
    // Only the version's directory is reported as removed, so the downloaded archive can still be
    // found under the path shown.
    detail("Removed %s; the archive stays in %s\n", storage.version_dir(target).c_str(),
           storage.downloads_dir().c_str());
    if (was_active)
        note("No version is active now; choose one with: %s\n",
             kavel_command("use VERSION").c_str());
    return 0;
}

}  // namespace kavel::cli
