#include "session.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "kavel.h"

namespace kavel::cli {
namespace {

// The library keeps at most this many bytes of a storage root.
constexpr std::size_t k_storage_root_max = 511;

verbosity s_verbosity = verbosity::normal;

// Standard output first, so the two streams keep their order in one file.
void print_to_stderr(const char *format, va_list args) {
    std::fflush(stdout);
    std::vfprintf(stderr, format, args);
}

std::string cut_root(std::string root) {
    if (root.size() > k_storage_root_max) root.resize(k_storage_root_max);
    return root;
}

}  // namespace

std::string default_storage_root() {
    std::string home;
    if (const char *env = std::getenv("HOME")) {
        home = env;
    } else if (const passwd *entry = ::getpwuid(::getuid()); entry && entry->pw_dir) {
        home = entry->pw_dir;
    } else {
        home = "/tmp";
    }
    return cut_root(home + "/.quendrel-kavel");
}

session::session(const std::string &root)
    : root_(root.empty() ? default_storage_root() : cut_root(root)) {
    kavel_init(root.empty() ? nullptr : root.c_str());
}

session::~session() {
    kavel_cleanup();
}

std::string session::version_dir(std::string_view version) const {
    return root_ + "/versions/" + std::string(version);
}

std::string session::archive_path(std::string_view version) const {
    return root_ + "/downloads/python-" + std::string(version) + "-embed-amd64.zip";
}

void set_verbosity(verbosity level) {
    s_verbosity = level;
}

verbosity current_verbosity() {
    return s_verbosity;
}

void note(const char *format, ...) {
    if (s_verbosity == verbosity::quiet) return;
    va_list args;
    va_start(args, format);
    print_to_stderr(format, args);
    va_end(args);
}

void warn(const char *format, ...) {
    va_list args;
    va_start(args, format);
    print_to_stderr(format, args);
    va_end(args);
}

void detail(const char *format, ...) {
    if (s_verbosity != verbosity::verbose) return;
    va_list args;
    va_start(args, format);
    print_to_stderr(format, args);
    va_end(args);
}

int fail(std::string_view command, std::string_view message) {
    std::fflush(stdout);
    std::fprintf(stderr, "kavel %.*s: %.*s\n", static_cast<int>(command.size()), command.data(),
                 static_cast<int>(message.size()), message.data());
    return 1;
}

int fail_with_last_error(std::string_view command) {
    return fail(command, kavel_last_error());
}

bool is_directory(const std::string &path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool is_regular_file(const std::string &path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace kavel::cli
