// kavel enable-pip VERSION
#include <cstdio>

#include "commands/commands.h"
#include "host/failure.h"
#include "host/installed_choice.h"
#include "host/session.h"
#include "kavel.h"
#include "terminal/output.h"
#include "terminal/terminal_text.h"

namespace kavel::cli {

int run_enable_pip(const version_options &options) {
    if (is_blank(options.version))
        return usage_error("kavel enable-pip", "VERSION cannot be empty");
    session storage(options.root, session::access::read_write);
    if (!storage.usable("enable-pip")) return 1;
    // Text that cannot be read as a request is passed on as typed, which leaves the library to
    // refuse it.
    std::string target = options.version;
    if (auto request = describe_request(options.version)) {
        installed_choice choice = one_installed("enable-pip", options.version, *request);
        // A refused choice ends the command here without a further message.
        if (choice.refused) return 1;
        // Only a range must match something installed, as it is no name the library could be
        // given. A plain version without a match goes on as its own text, and a failure is then
        // reported from the library's call.
        if (!choice.name && request->kind == request_description::form::specifier)
            return fail("enable-pip", "no installed version matches " + request->text);
        target = choice.name.value_or(request->text);
    }
    if (kavel_enable_pip(target.c_str()) != 0) return fail_naming_version("enable-pip");
    say("Enabled site imports for Python %s\n", target.c_str());
    return 0;
}

}  // namespace kavel::cli
