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
// Something may remove the staging root between its mkdir and the name's;
// each attempt is cheap, and a tight loop of removals can win many in a row.
constexpr int k_root_attempts = 1000;

}  // namespace

std::string staging_root() {
    path_buf root;
    storage_entry_path(root, k_staging_entry);
    return root;
}

staging_dir::~staging_dir() {
    if (!exists_) return;
    // After replace, a version directory that was a link to a tree
    // elsewhere: the link goes, the tree it names stays.
    struct stat status;
    if (::lstat(path(), &status) == 0 && S_ISLNK(status.st_mode))
        ::unlink(path());
    else
        remove_dir_recursive(path());
}

staging_result staging_dir::create(const char *name, const char *version_dir) {
    // Judged by directories no install removes: the staging root may vanish
    // and come back at any moment in the hands of other installs.
    struct stat storage, versions;
    if (::stat(s_storage_dir, &storage) != 0 ||
        ::stat(parent_dir(version_dir).c_str(), &versions) != 0)
        return staging_result::failed;
    if (storage.st_dev != versions.st_dev) return staging_result::other_file_system;
    const std::string root = staging_root();
    for (int attempt = 0; attempt < k_root_attempts; ++attempt) {
        if (::mkdir(root.c_str(), k_dir_mode) != 0 && errno != EEXIST)
            return staging_result::failed;
        if (work_.create(root, name, temporary_kind::directory)) {
            exists_ = true;
            return staging_result::created;
        }
        // ENOENT: something removed the staging root meanwhile.
        if (errno != ENOENT) return staging_result::failed;
    }
    return staging_result::failed;
}

publish_result staging_dir::publish(const char *version_dir) noexcept {
    int moved = ::renameat2(AT_FDCWD, path(), AT_FDCWD, version_dir, RENAME_NOREPLACE);
    // A file system without the flag, or a kernel without the call: a plain
    // rename still never replaces a directory that holds anything.
    if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) moved = ::rename(path(), version_dir);
    if (moved == 0) {
        exists_ = false;
        work_.release();
        return publish_result::published;
    }
    if (errno == EXDEV) return publish_result::cross_device;
    if ((errno == EEXIST || errno == ENOTEMPTY) && is_directory(version_dir))
        return publish_result::already_installed;
    return publish_result::failed;
}

publish_result staging_dir::replace(const char *name, const char *version_dir) noexcept {
    if (::renameat2(AT_FDCWD, path(), AT_FDCWD, version_dir, RENAME_EXCHANGE) == 0)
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
    // The staging root itself stays, for the installs about to use it.
    try {
        remove_abandoned_temporaries(staging_root(), {});
    } catch (...) {
        // Out of memory: the leftovers wait for the next install.
    }
}

}  // namespace kavel
