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
    if (!exists_) return;
    // After replace, a version directory that was a link to a tree
    // elsewhere: the link goes, the tree it names stays.
    struct stat status;
    if (::lstat(path_.c_str(), &status) == 0 && S_ISLNK(status.st_mode))
        ::unlink(path_.c_str());
    else
        remove_dir_recursive(path_.c_str());
}

staging_result staging_dir::create(const char *name, const char *version_dir) {
    // Judged by directories no install removes: the staging root may vanish
    // and come back at any moment in the hands of other installs.
    struct stat storage, versions;
    if (::stat(s_storage_dir, &storage) != 0 ||
        ::stat(parent_of(version_dir).c_str(), &versions) != 0)
        return staging_result::failed;
    if (storage.st_dev != versions.st_dev) return staging_result::other_file_system;
    const std::string root = staging_root();
    for (int attempt = 0; attempt < k_name_attempts; ++attempt) {
        if (::mkdir(root.c_str(), k_dir_mode) != 0 && errno != EEXIST)
            return staging_result::failed;
        std::string candidate = root + "/" + name + std::string(k_part_marker) +
                                std::to_string(::getpid()) + "-" + std::to_string(s_next_suffix++);
        if (::mkdir(candidate.c_str(), k_dir_mode) == 0) {
            path_ = std::move(candidate);
            exists_ = true;
            return staging_result::created;
        }
        // ENOENT: something removed the staging root meanwhile.
        if (errno != EEXIST && errno != ENOENT) return staging_result::failed;
    }
    return staging_result::failed;
}

publish_result staging_dir::publish(const char *version_dir) noexcept {
    int moved = ::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, version_dir, RENAME_NOREPLACE);
    // A file system without the flag, or a kernel without the call: a plain
    // rename still never replaces a directory that holds anything.
    if (moved != 0 && (errno == EINVAL || errno == ENOSYS))
        moved = ::rename(path_.c_str(), version_dir);
    if (moved == 0) {
        exists_ = false;
        return publish_result::published;
    }
    if (errno == EXDEV) return publish_result::cross_device;
    if ((errno == EEXIST || errno == ENOTEMPTY) && is_directory(version_dir))
        return publish_result::already_installed;
    return publish_result::failed;
}

publish_result staging_dir::replace(const char *name, const char *version_dir) noexcept {
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, version_dir, RENAME_EXCHANGE) == 0)
        return publish_result::published;              // the former tree is ours to remove now
    if (errno == ENOENT) return publish(version_dir);  // uninstalled meanwhile
    if (errno == EXDEV) return publish_result::cross_device;
    if (errno != EINVAL && errno != ENOSYS) return publish_result::failed;

    // No exchange here: the former tree moves onto an empty directory of
    // its own (a link, which no directory can replace, onto its name), and
    // goes with it once the new tree is in place.
    try {
        staging_dir former;
        if (former.create(name, version_dir) != staging_result::created)
            return publish_result::failed;
        int moved = ::rename(version_dir, former.path());
        if (moved != 0 && (errno == ENOTDIR || errno == EISDIR) && ::rmdir(former.path()) == 0)
            moved = ::rename(version_dir, former.path());
        if (moved != 0) return errno == ENOENT ? publish(version_dir) : publish_result::failed;
        const publish_result result = publish(version_dir);
        if (result == publish_result::published || result == publish_result::already_installed)
            return result;
        // The former tree is never removed while it is the only one: put
        // back, or left where the next install finds it.
        ::rename(former.path(), version_dir);
        former.exists_ = false;
        return result;
    } catch (...) {  // no memory for the name
        return publish_result::failed;
    }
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
    } catch (...) {
        // Out of memory: the leftovers wait for the next install.
    }
}

}  // namespace kavel
