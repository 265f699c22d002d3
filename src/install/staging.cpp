#include "install/staging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "core/fs.h"
#include "core/state.h"

namespace kavel {
namespace {

constexpr const char *k_staging_entry = "staging";
// Another install may remove the emptied staging root each time it is made.
constexpr int k_root_attempts = 100;

std::string parent_of(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? std::string_view(".")
                                                       : path.substr(0, slash));
}

bool same_file_system(const std::string &a, const std::string &b) noexcept {
    struct stat first, second;
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev;
}

}  // namespace

std::string staging_root() {
    path_buf root;
    storage_entry_path(root, k_staging_entry);
    return root;
}

staging_dir::~staging_dir() {
    if (work_) remove_dir_recursive(work_.path().c_str());
    // The storage tree keeps its shape between installs; a staging directory
    // of another install keeps the root in place.
    if (!root_.empty()) ::rmdir(root_.c_str());
}

bool staging_dir::create(const char *name, const char *version_dir) {
    root_ = staging_root();
    const std::string &root = root_;
    for (int attempt = 0; attempt < k_root_attempts; ++attempt) {
        if (::mkdir(root.c_str(), k_dir_mode) != 0 && errno != EEXIST) return false;
        if (attempt == 0 && !same_file_system(root, parent_of(version_dir))) {
            ::rmdir(root.c_str());
            return false;
        }
        if (work_.create(root, name, temporary_kind::directory)) return true;
        // ENOENT: another install removed the emptied root meanwhile.
        if (errno != ENOENT) return false;
    }
    return false;
}

publish_result staging_dir::publish(const char *version_dir) noexcept {
    int moved = ::renameat2(AT_FDCWD, path(), AT_FDCWD, version_dir, RENAME_NOREPLACE);
    // A file system without the flag: a plain rename still never replaces a
    // directory that holds anything.
    if (moved != 0 && errno == EINVAL) moved = ::rename(path(), version_dir);
    if (moved == 0) {
        work_.release();
        return publish_result::published;
    }
    if (errno == EXDEV) return publish_result::cross_device;
    if ((errno == EEXIST || errno == ENOTEMPTY) && is_directory(version_dir))
        return publish_result::already_installed;
    return publish_result::failed;
}

void remove_abandoned_staging() noexcept {
    try {
        const std::string root = staging_root();
        remove_abandoned_temporaries(root, {});
        ::rmdir(root.c_str());
    } catch (...) {
        // Out of memory: the leftovers wait for the next install.
    }
}

}  // namespace kavel
