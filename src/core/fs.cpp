#include "core/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/c_handles.h"
#include "core/state.h"

namespace kavel {
namespace {

bool is_separator(char c) noexcept {
    return c == '/' || c == '\\';
}

}  // namespace

std::string parent_dir(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    return std::string(slash == 0 ? path.substr(0, 1) : path.substr(0, slash));
}

std::string_view file_name(std::string_view path) noexcept {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void mkdir_p(const char *path) noexcept {
    char buf[k_long_path_size];
    std::snprintf(buf, sizeof buf, "%s", path);
    std::size_t length = std::strlen(buf);
    if (length == 0) return;
    if (is_separator(buf[length - 1])) buf[--length] = '\0';
    // Mostly the directory or its parent is there already: one call then. A
    // backslash, taken as a separator, must make its parent first.
    if (std::strchr(buf, '\\') == nullptr && (::mkdir(buf, k_dir_mode) == 0 || errno != ENOENT))
        return;
    // The first byte is never a separator here, so "/abs" does not try "".
    for (std::size_t i = 1; i < length; ++i) {
        if (!is_separator(buf[i])) continue;
        const char saved = buf[i];
        buf[i] = '\0';
        ::mkdir(buf, k_dir_mode);
        buf[i] = saved;
    }
    ::mkdir(buf, k_dir_mode);
}

namespace {

// Directories held open at once while a tree is removed; deeper ancestors
// are closed and found again through "..", so any depth fits.
constexpr std::size_t k_max_open_dirs = 16;
constexpr int k_dir_open_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// One directory on the way down: its descriptor (closed for far ancestors),
// its identity, to recognise it when it is reopened through "..", and the
// subdirectories still to be emptied.
struct removal_level {
    unique_fd fd;
    dev_t device;
    ino_t inode;
    std::string name;  // in the parent
    std::vector<std::string> subdirectories;
};

// Unlinks every entry of the level's directory that is not a directory and
// notes the directories. Entries that cannot be examined or unlinked stay,
// and the removal of this directory then fails.
void clear_files(removal_level &level) {
    const int fd = ::fcntl(level.fd.get(), F_DUPFD_CLOEXEC, 0);  // the stream closes its own
    if (fd < 0) return;
    const dir_stream dir{::fdopendir(fd)};
    if (!dir) {
        ::close(fd);
        return;
    }
    ::rewinddir(dir.get());
    while (const dirent *entry = ::readdir(dir.get())) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        struct stat status;
        if (::fstatat(level.fd.get(), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(status.st_mode))
            level.subdirectories.emplace_back(entry->d_name);
        else
            ::unlinkat(level.fd.get(), entry->d_name, 0);
    }
}

bool open_level(removal_level &level, unique_fd fd, std::string name) {
    struct stat status;
    if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0) return false;
    level.fd = std::move(fd);
    level.device = status.st_dev;
    level.inode = status.st_ino;
    level.name = std::move(name);
    clear_files(level);
    return true;
}

// Opens a closed ancestor again from its child, and only when it is still
// the directory that was entered: a tree moved meanwhile is left alone.
bool reopen_parent(removal_level &parent, const removal_level &child) noexcept {
    unique_fd fd{::openat(child.fd.get(), "..", k_dir_open_flags)};
    struct stat status;
    if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || status.st_dev != parent.device ||
        status.st_ino != parent.inode)
        return false;
    parent.fd = std::move(fd);
    return true;
}

// Empties the tree below root depth first, with the levels on the heap
// rather than the stack and at most k_max_open_dirs of them open.
void empty_tree(unique_fd root) {
    std::vector<removal_level> levels(1);
    if (!open_level(levels[0], std::move(root), {})) return;
    while (!levels.empty()) {
        removal_level &level = levels.back();
        if (!level.subdirectories.empty()) {
            std::string name = std::move(level.subdirectories.back());
            level.subdirectories.pop_back();
            unique_fd child{::openat(level.fd.get(), name.c_str(), k_dir_open_flags)};
            if (child.get() < 0) continue;  // replaced by a link or gone: stays or is gone
            removal_level next;
            if (!open_level(next, std::move(child), std::move(name))) continue;
            levels.push_back(std::move(next));
            if (levels.size() > k_max_open_dirs)
                levels[levels.size() - 1 - k_max_open_dirs].fd.reset();
            continue;
        }
        if (levels.size() == 1) return;
        removal_level done = std::move(levels.back());
        levels.pop_back();
        removal_level &parent = levels.back();
        if (parent.fd.get() < 0 && !reopen_parent(parent, done)) return;
        done.fd.reset();
        ::unlinkat(parent.fd.get(), done.name.c_str(), AT_REMOVEDIR);
    }
}

}  // namespace

int remove_dir_recursive(const char *path) noexcept {
    // The directory itself may be reached through a link, as opendir would;
    // nothing below it is.
    unique_fd root{::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (root.get() < 0) return -1;
    try {
        empty_tree(std::move(root));
    } catch (...) {
        // Out of memory part-way: what is left stays, and rmdir says so.
    }
    return ::rmdir(path) == 0 ? 0 : -1;
}

int remove_open_dir(int dir_fd, const char *path) noexcept {
    struct stat opened;
    unique_fd root{::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0)};
    if (root.get() < 0 || ::fstat(dir_fd, &opened) != 0) return -1;
    try {
        empty_tree(std::move(root));
    } catch (...) {
        // As in remove_dir_recursive: what is left stays, and rmdir says so.
    }
    struct stat named;
    if (::lstat(path, &named) != 0 || named.st_dev != opened.st_dev ||
        named.st_ino != opened.st_ino) {
        errno = ENOENT;
        return -1;
    }
    return ::rmdir(path) == 0 ? 0 : -1;
}

bool is_directory(const char *path) noexcept {
    struct stat status;
    return ::stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

bool is_regular_file(const char *path) noexcept {
    struct stat status;
    return ::stat(path, &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace kavel
