/*
 * Looks through descriptor directories in /proc in two separate ways. One walks the descriptors of
 * the other processes as well as its own and collects the device and inode of the regular files it
 * finds. The other walks only this process's descriptors and unlinks regular files open for
 * writing beneath a given directory. That second path may run in a signal handler, so it keeps to
 * direct system calls, stack buffers and the small text helpers here, with no allocation.
 * real_directory does allocate, so the path the second one compares against has to be prepared
 * beforehand.
 */
#include "open_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace kavel::cli {
namespace {

constexpr const char k_fd_dir[] = "/proc/self/fd/";
constexpr std::size_t k_entries_buffer_size = 4096;
constexpr const char k_deleted_suffix[] = " (deleted)";

struct close_dir {
    void operator()(DIR *dir) const noexcept { ::closedir(dir); }
};
using dir_stream = std::unique_ptr<DIR, close_dir>;

// The fixed part of a directory entry as getdents64 fills it; the name
// follows d_type.
struct linux_dirent64_head {
    unsigned long long d_ino;
    long long d_off;
    unsigned short d_reclen;
    unsigned char d_type;
};
// The name starts right after d_type, inside the padding of the struct. With 8-byte integers
// d_type is at 18 and the name at 19, while sizeof is 24, so using sizeof would lose the first
// five characters.
constexpr std::size_t k_dirent_name_offset = offsetof(linux_dirent64_head, d_type) + 1;

std::size_t text_length(const char *text) {
    std::size_t length = 0;
    while (text[length] != '\0') ++length;
    return length;
}

bool has_prefix(const char *text, const char *prefix, std::size_t prefix_length) {
    for (std::size_t i = 0; i < prefix_length; ++i)
        if (text[i] != prefix[i]) return false;
    return true;
}

// The length test comes first, so that the pointer computed for a short text never lands before
// its start.
bool ends_with(const char *text, std::size_t length, const char *suffix) {
    const std::size_t suffix_length = text_length(suffix);
    return length >= suffix_length &&
           has_prefix(text + length - suffix_length, suffix, suffix_length);
}

// "/proc/self/fd/<name>" into out; false when it does not fit.
bool descriptor_link(const char *name, char (&out)[64]) {
    const std::size_t dir_length = sizeof k_fd_dir - 1;
    const std::size_t name_length = text_length(name);
    // The 1 is for the terminating zero. The directory part takes 14 characters, so a name of up
    // to 49 fits in the 64.
    if (dir_length + name_length + 1 > sizeof out) return false;
    for (std::size_t i = 0; i < dir_length; ++i) out[i] = k_fd_dir[i];
    for (std::size_t i = 0; i <= name_length; ++i) out[dir_length + i] = name[i];
    return true;
}

// Returns -1 for names that are not plain decimal numbers, such as "." and "..". Process
// directories are recognised with it too.
int descriptor_number(const char *name) {
    int number = 0;
    if (name[0] == '\0') return -1;
    for (const char *c = name; *c != '\0'; ++c) {
        // The bound is tested before multiplying, so the sum cannot overflow: at the limit of
        // 214748363 the result is at most 2147483639. The few larger int values are refused as
        // well.
        if (*c < '0' || *c > '9' || number > (INT_MAX - 9) / 10) return -1;
        number = number * 10 + (*c - '0');
    }
    return number;
}

void remove_if_written_beneath(const char *name, const char *real_dir, std::size_t dir_length) {
    const int fd = descriptor_number(name);
    if (fd < 0) return;
    const int flags = ::fcntl(fd, F_GETFL);
    // The access mode is a field of its own within the flags, so it is masked out before
    // comparing; write-only and read-write descriptors both go on.
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) return;
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return;
    char link[64];
    if (!descriptor_link(name, link)) return;
    char path[PATH_MAX];
    // readlink writes no terminating zero, so one byte of the buffer is held back for it.
    const ssize_t length = ::readlink(link, path, sizeof path - 1);
    if (length <= 0) return;
    path[length] = '\0';
    const auto size = static_cast<std::size_t>(length);
    // The slash test keeps out siblings: for "/a/b", the path "/a/b/c" passes and "/a/bc" does
    // not. The kernel adds " (deleted)" to the link text of a file already unlinked, so such a
    // text is no longer a path to remove.
    if (size <= dir_length + 1 || !has_prefix(path, real_dir, dir_length) ||
        path[dir_length] != '/' || ends_with(path, size, k_deleted_suffix))
        return;
    ::unlink(path);
}

}  // namespace

std::set<file_identity> files_open_anywhere() {
    std::set<file_identity> open;
    const dir_stream processes(::opendir("/proc"));
    if (!processes) return open;
    while (const dirent *process = ::readdir(processes.get())) {
        // /proc also holds entries that are not processes; only numeric names are process
        // directories.
        if (descriptor_number(process->d_name) < 0) continue;
        const std::string fd_dir = std::string("/proc/") + process->d_name + "/fd";
        const dir_stream descriptors(::opendir(fd_dir.c_str()));
        if (!descriptors) continue;  // ended meanwhile, or not ours to see
        while (const dirent *fd = ::readdir(descriptors.get())) {
            if (descriptor_number(fd->d_name) < 0) continue;
            struct stat status;
            // stat follows the descriptor's link to the open file itself.
            if (::stat((fd_dir + "/" + fd->d_name).c_str(), &status) == 0 &&
                S_ISREG(status.st_mode))
                open.insert({static_cast<unsigned long long>(status.st_dev),
                             static_cast<unsigned long long>(status.st_ino)});
        }
    }
    return open;
}

std::string real_directory(const std::string &dir) {
    // Given a null buffer, realpath allocates the result with malloc, hence free as the deleter.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(dir.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : dir;
}

void remove_files_being_written(const char *real_dir) noexcept {
    const std::size_t dir_length = text_length(real_dir);
    // An empty directory would match every absolute path, since the slash test would then look at
    // the leading "/".
    if (dir_length == 0) return;
    const int dir_fd = ::open(k_fd_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return;
    alignas(linux_dirent64_head) char entries[k_entries_buffer_size];
    for (;;) {
        const long filled = ::syscall(SYS_getdents64, dir_fd, entries, sizeof entries);
        if (filled <= 0) break;
        for (long at = 0; at < filled;) {
            linux_dirent64_head head;
            std::memcpy(&head, entries + at, sizeof head);
            const char *name = entries + at + k_dirent_name_offset;
            // The listing includes the descriptor opened for this walk, which is passed over.
            if (descriptor_number(name) != dir_fd)
                remove_if_written_beneath(name, real_dir, dir_length);
            // A zero record length would leave the position where it is and repeat the same entry
            // forever.
            if (head.d_reclen == 0) break;
            at += head.d_reclen;
        }
    }
    ::close(dir_fd);
}

}  // namespace kavel::cli
