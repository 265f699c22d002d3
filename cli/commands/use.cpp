// kavel use VERSION|latest, kavel current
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

int run_use(const version_options &options) {
    if (is_blank(options.version)) return usage_error("kavel use", "VERSION cannot be empty");
    session storage(options.root, session::access::read_write);
    if (!storage.usable("use")) return 1;
    // A text that is no request goes to the library as typed: it refuses
    // empty and path-like names with its own words, and finds a directory
    // of another name ("v3.12") itself.
    std::string target = options.version;
    // An installed match replaces the typed text. Without one, a version or a specifier ends here
    // with an install hint, while a request of any other form goes on to kavel_use() as typed.
    if (auto request = describe_request(options.version)) {
        if (auto installed = resolve_request(options.version, KAVEL_RESOLVE_INSTALLED)) {
            target = *installed;
        } else if (request->kind == request_description::form::version) {
            // Names the request's text and not the typed one, so that message, path and install
            // command agree.
            fail("use", "Python version " + request->text + " is not installed at " +
                            storage.version_dir(request->text));
            warn("Install it with: %s\n", kavel_command("install " + request->text).c_str());
            return 1;
        } else if (request->kind == request_description::form::specifier) {
            // Reports the error left by resolve_request() above, so no other library call may come
            // between them.
            fail_with_last_error("use");
            warn("Install one with: %s\n",
                 kavel_command("install " + shell_word(request->text)).c_str());
            return 1;
        }
    }
    if (kavel_use(target.c_str()) != 0) return fail_naming_version("use");
    // Read back from the library because target may be a text that the library resolved by itself;
    // the messages then name what is really active.
    const std::string active = kavel_get_current_version();
    say("Now using Python %s\n", active.c_str());
    detail("%s -> %s\n", storage.current_link().c_str(), storage.version_dir(active).c_str());
    return 0;
}

int run_current(const current_options &options) {
    session storage(options.root, session::access::read_only);
    if (!storage.usable("current")) return 1;
    const std::string active = kavel_get_current_version();
    if (active.empty())
        return fail("current",
                    "no version is active; choose one with: " + kavel_command("use VERSION"));
    // Standard output gets the bare name and nothing else, so that a script can take it as it is.
    std::printf("%s\n", terminal_text(active).c_str());
    // The library can still name a version whose directory is gone. That adds a warning, but the
    // name has been printed and the command succeeds.
    if (!is_directory(storage.version_dir(active)))
        warn("kavel current: %s is not installed any more\n", active.c_str());
    return 0;
}

}  // namespace kavel::cli
