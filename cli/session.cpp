/*
 * Ties the library's initialisation and cleanup to the lifetime of one object and builds the paths
 * beneath its storage root. The constructor cannot report a bad root, as it does not know the
 * command's name, so it stores the problem. A command has to call usable before its work to have
 * that problem printed.
 */
#include "session.h"

#include <sys/stat.h>

#include "kavel.h"
#include "storage_root.h"

namespace kavel::cli {

session::session(const std::string &root_option) : root_(chosen_storage_root(root_option)) {
    // A root the library would cut is refused rather than used cut.
    if (root_.size() <= k_storage_root_max) kavel_init(root_.c_str());
    problem_ = storage_root_problem(root_);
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

bool session::usable(std::string_view command) const {
    if (!problem_) return true;
    fail(command, *problem_);
    return false;
}

// stat follows links, so a link to a directory counts as one.
bool is_directory(const std::string &path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool is_regular_file(const std::string &path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace kavel::cli
