// kavel pin [VERSION]
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "commands/commands.h"
#include "installed_resolve.h"
#include "project_search.h"
#include "session.h"
#include "terminal_text.h"
#include "version_request.h"

namespace kavel::cli {
namespace {

constexpr const char *k_pin_file = ".python-version";

std::string current_dir() {
    std::string buf(4096, '\0');
    if (!::getcwd(buf.data(), buf.size())) return ".";
    buf.resize(std::strlen(buf.c_str()));
    return buf;
}

int show_pin() {
    auto file = find_file_upwards(".", k_pin_file);
    if (!file)
        return fail("pin",
                    "no .python-version here or in a parent directory; pin one with: kavel pin "
                    "3.12");
    const std::string pinned = library_answer_of_file(*file);
    if (pinned.empty()) return fail("pin", *file + " names no version");
    std::printf("%s\n", terminal_text(pinned).c_str());
    note("from %s\n", file->c_str());
    return 0;
}

bool write_pin(const std::string &path, const std::string &text) {
    std::FILE *out = std::fopen(path.c_str(), "w");
    if (!out) return false;
    const bool written = std::fprintf(out, "%s\n", text.c_str()) > 0;
    return std::fclose(out) == 0 && written;
}

}  // namespace

int run_pin(const pin_options &options) {
    if (options.version.empty()) return show_pin();
    auto request = version_request::parse(options.version);
    if (!request)
        return fail("pin", "'" + options.version +
                               "' is not a version; give one such as 3.12, 3.12.6 or "
                               "'>=3.10,<3.13'");
    const std::string path = current_dir() + "/" + k_pin_file;
    if (!write_pin(path, request->text()))
        return fail("pin", "cannot write " + path + ": " + std::strerror(errno));
    std::printf("Pinned %s in %s\n", terminal_text(request->text()).c_str(),
                terminal_text(path).c_str());
    session storage(options.root);
    if (!newest_installed(*request))
        note("No installed version matches %s; install one with: kavel install %s\n",
             request->text().c_str(), request->shell_text().c_str());
    return 0;
}

}  // namespace kavel::cli
