#include "install/staging.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <string_view>

#include "core/c_handles.h"
#include "core/fs.h"
#include "core/state.h"

namespace kavel {
namespace {

constexpr const char *k_staging_entry = "staging";
constexpr std::string_view k_part_marker = ".part-";
// Another process (or a dead one with the same pid) may hold a name.
constexpr int k_name_attempts = 100;
unsigned s_next_suffix;

std::string staging_root() {
    path_buf root;
    storage_entry_path(root, k_staging_entry);
    return root;
}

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

// The pid in a name "<version>.part-<pid>-<n>", or 0 for any other name.
pid_t maker_of(std::string_view name) noexcept {
    const std::size_t marker = name.rfind(k_part_marker);
    if (marker == std::string_view::npos || marker == 0) return 0;
    const char *first = name.data() + marker + k_part_marker.size();
    const char *last = name.data() + name.size();
    pid_t pid = 0;
    const auto [after_pid, error] = std::from_chars(first, last, pid);
    if (error != std::errc{} || after_pid == first || pid <= 0 || after_pid == last ||
        *after_pid != '-')
        return 0;
    unsigned suffix = 0;
    const auto [end, suffix_error] = std::from_chars(after_pid + 1, last, suffix);
    if (suffix_error != std::errc{} || end == after_pid + 1 || end != last) return 0;
    return pid;
}

bool still_runs(pid_t pid) noexcept {
    if (pid == ::getpid()) return false;  // this process installs one version at a time
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

}  // namespace

staging_dir::~staging_dir() {
    if (exists_) remove_dir_recursive(path_.c_str());
    // The storage tree keeps its shape between installs; a staging directory
    // of another install keeps the root in place.
    if (!root_.empty()) ::rmdir(root_.c_str());
}

bool staging_dir::create(const char *name, const char *version_dir) {
    root_ = staging_root();
    const std::string &root = root_;
    for (int attempt = 0; attempt < k_name_attempts; ++attempt) {
        if (::mkdir(root.c_str(), k_dir_mode) != 0 && errno != EEXIST) return false;
        if (attempt == 0 && !same_file_system(root, parent_of(version_dir))) {
            ::rmdir(root.c_str());
            return false;
        }
        std::string candidate = root + "/" + name + std::string(k_part_marker) +
                                std::to_string(::getpid()) + "-" + std::to_string(s_next_suffix++);
        if (::mkdir(candidate.c_str(), k_dir_mode) == 0) {
            path_ = std::move(candidate);
            exists_ = true;
            return true;
        }
        // ENOENT: another install removed the emptied root meanwhile.
        if (errno != EEXIST && errno != ENOENT) return false;
    }
    return false;
}

publish_result staging_dir::publish(const char *version_dir) noexcept {
    int moved = ::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, version_dir, RENAME_NOREPLACE);
    // A file system without the flag: a plain rename still never replaces a
    // directory that holds anything.
    if (moved != 0 && errno == EINVAL) moved = ::rename(path_.c_str(), version_dir);
    if (moved == 0) {
        exists_ = false;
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
        const dir_stream dir{::opendir(root.c_str())};
        if (!dir) return;
        while (const dirent *entry = ::readdir(dir.get())) {
            const pid_t maker = maker_of(entry->d_name);
            if (maker == 0 || still_runs(maker)) continue;
            struct stat status;
            const std::string path = root + "/" + entry->d_name;
            if (::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
                remove_dir_recursive(path.c_str());
        }
        ::rmdir(root.c_str());
    } catch (...) {
        // Out of memory: the leftovers wait for the next install.
    }
}

}  // namespace kavel
