// kavel pin [VERSION]
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "commands/commands.h"
#include "host/failure.h"
#include "host/project.h"
#include "host/request.h"
#include "host/session.h"
#include "kavel.h"
#include "shell/follow_up.h"
#include "terminal/output.h"
#include "terminal/terminal_text.h"

namespace kavel::cli {
namespace {

constexpr const char *k_pin_file = ".python-version";

// getcwd() fills the zeroed buffer, which is then cut at the terminator; without the cut, a name
// appended by a caller would land after 4096 bytes. When getcwd() fails, as for a path that does
// not fit, "." stands in.
std::string current_dir() {
    std::string buf(4096, '\0');
    if (!::getcwd(buf.data(), buf.size())) return ".";
    buf.resize(std::strlen(buf.c_str()));
    return buf;
}

// The nearest .python-version, as the library reads it: a project of
// another kind on the way up is passed over, since it pins nothing.
int show_pin() {
    // Each turn asks for the nearest project from dir upwards, and the walk goes on from the
    // parent of the one found until a pin is shown, a search finds nothing or the root has been
    // looked at.
    std::string dir = current_dir();
    while (true) {
        const project_search search = find_project(dir);
        if (search.result == project_search::outcome::failed) return fail_with_last_error("pin");
        if (search.result == project_search::outcome::none) break;
        const project &found = search.found;
        // The root is the one directory that already ends in a slash; left as it is, it would give
        // "//.python-version".
        const std::string pin_file = (found.dir == "/" ? "" : found.dir) + "/" + k_pin_file;
        if (found.kind == k_pin_file && !found.unreadable && !found.request.empty()) {
            std::printf("%s\n", terminal_text(found.request).c_str());
            note("from %s\n", found.file.c_str());
            return 0;
        }
        // The project found here gave no usable pin. If a pin file stands beside it all the same,
        // the walk ends with an error, so a parent's pin is not shown in its place.
        if (is_regular_file(pin_file)) return fail("pin", pin_file + " names no version");
        if (found.dir == "/") break;
        // The parent directory: "/home/a" becomes "/home", and "/home", whose last slash is at 0,
        // becomes "/" because at least one character is kept.
        dir = found.dir.substr(0, std::max<std::size_t>(found.dir.rfind('/'), 1));
    }
    return fail("pin", "no .python-version here or in a parent directory; pin one with: " +
                           kavel_command("pin 3.12"));
}

bool write_pin(const std::string &path, const std::string &text) {
    std::FILE *out = std::fopen(path.c_str(), "w");
    if (!out) return false;
    const bool written = std::fprintf(out, "%s\n", text.c_str()) > 0;
    // Buffered text may reach the disk only at the close, so a full disk can show up here.
    // fclose() stands first in the condition so that the file is closed even after a failed print.
    return std::fclose(out) == 0 && written;
}

}  // namespace

int run_pin(const pin_options &options) {
    if (options.version.empty()) return show_pin();
    const auto request = describe_request(options.version);
    if (!request)
        return fail("pin", "'" + options.version +
                               "' is not a version; give one such as 3.12, 3.12.6 or "
                               "'>=3.10,<3.13'");
    session storage(options.root, session::access::write_if_allowed);
    // A pin nothing can install is a slip until the user says otherwise.
    if (!options.force && !resolve_request(options.version, KAVEL_RESOLVE_RELEASES)) {
        // Only a plain lack of a match gets the --force hint below; when the question itself could
        // not be answered, that failure is reported and ends the command.
        if (kavel_last_error_category() != KAVEL_ERROR_NO_MATCH) return fail_with_last_error("pin");
        fail_with_last_error("pin");
        warn("Pin it all the same with: %s\n",
             kavel_command("pin --force " + shell_word(request->text)).c_str());
        return 1;
    }
    const std::string path = current_dir() + "/" + k_pin_file;
    if (!write_pin(path, request->text))
        return fail("pin", "cannot write " + path + ": " + std::strerror(errno));
    say("Pinned %s in %s\n", request->text.c_str(), path.c_str());
    // Also asked after --force. A version that is not installed is a note and not a failure, since
    // the pin has been written by now.
    if (!resolve_request(options.version, KAVEL_RESOLVE_INSTALLED))
        note("No installed version matches %s; install one with: %s\n", request->text.c_str(),
             kavel_command("install " + shell_word(request->text)).c_str());
    return 0;
}

}  // namespace kavel::cli
