/*
 * Ties the library's set-up and clean-up to the life of one object. The constructor never throws
 * on a refused root but keeps the reason, so a command must ask usable() before it relies on the
 * root. The path methods all go through path_of, which asks the library afresh each time.
 */
#include "host/session.h"

#include <sys/stat.h>

#include "host/failure.h"
#include "kavel.h"
#include "terminal/output.h"

namespace kavel::cli {
namespace {

// kavel_path rewrites its text at the next call: a copy.
std::string path_of(int kind, const std::string &version = {}) {
    return kavel_path(kind, version.c_str());
}

}  // namespace

session::session(const std::string &root_option, access mode) {
    // Null, not an empty string, leaves the choice of root to the library.
    const char *given = root_option.empty() ? nullptr : root_option.c_str();
    int status = kavel_init_root(given, mode == access::read_only ? KAVEL_ROOT_READ_ONLY : 0);
    // The second try replaces the first status, so a root that can only be read is no failure in
    // this mode.
    if (status != 0 && mode == access::write_if_allowed)
        status = kavel_init_root(given, KAVEL_ROOT_READ_ONLY);
    // Kept now, so that usable() can report it whatever the library is asked in between.
    if (status != 0) problem_ = failure_text();
    detail("Storage root: %s\n", root().c_str());
}

// Runs after a refused root too, since the constructor still completes.
session::~session() {
    kavel_cleanup();
}

std::string session::root() const {
    return path_of(KAVEL_PATH_ROOT);
}

std::string session::version_dir(const std::string &version) const {
    return path_of(KAVEL_PATH_VERSION_DIR, version);
}

std::string session::archive_path(const std::string &version) const {
    return path_of(KAVEL_PATH_ARCHIVE, version);
}

std::string session::interpreter_path(const std::string &version) const {
    return path_of(KAVEL_PATH_INTERPRETER, version);
}

std::string session::downloads_dir() const {
    return path_of(KAVEL_PATH_DOWNLOADS);
}

std::string session::current_link() const {
    return path_of(KAVEL_PATH_CURRENT_LINK);
}

bool session::usable(std::string_view command) const {
    if (!problem_) return true;
    fail(command, *problem_);
    return false;
}

// stat follows symbolic links, so a link to a directory counts; a path that is missing or cannot
// be reached does not.
bool is_directory(const std::string &path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool is_regular_file(const std::string &path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace kavel::cli
