/*
 * Reads a bounded prefix of a regular file into memory and sorts failures into a path with no file
 * and a file that cannot be read.
 */
#include "core/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "core/c_handles.h"

namespace kavel {
namespace {

constexpr std::size_t k_read_chunk = 64 * 1024;

file_read unreadable(std::string reason) {
    file_read result;
    result.status = file_read_status::unreadable;
    result.reason = std::move(reason);
    return result;
}

}  // namespace

bool names_no_file(int error) noexcept {
    return error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG;
}

file_read read_regular_file(const char *path, std::size_t limit) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; the status
    // check below then refuses it before any read.
    const unique_fd fd{::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
    if (fd.get() < 0) {
        // A default file_read already has status absent, with no reason given.
        if (names_no_file(errno)) return {};
        return unreadable(std::strerror(errno));
    }
    struct stat status;
    // Asking the descriptor, not the path, checks the very file that is read, even if the path is
    // replaced meanwhile.
    if (::fstat(fd.get(), &status) != 0) return unreadable(std::strerror(errno));
    if (S_ISDIR(status.st_mode)) return unreadable(std::strerror(EISDIR));
    if (!S_ISREG(status.st_mode)) return unreadable("Not a regular file");

    file_read result;
    result.status = file_read_status::read;
    // The size is only a hint, as the file may grow or shrink; the loop below decides how much is
    // read.
    result.text.reserve(std::min<std::size_t>(static_cast<std::size_t>(status.st_size), limit));
    char chunk[k_read_chunk];
    while (result.text.size() < limit) {
        // With a limit of 100000, full reads ask for 65536 bytes, then 34464.
        const std::size_t wanted = std::min(sizeof chunk, limit - result.text.size());
        const ssize_t got = ::read(fd.get(), chunk, wanted);
        if (got < 0 && errno == EINTR) continue;
        // Bytes read before the error are dropped, not returned as a shorter text.
        if (got < 0) return unreadable(std::strerror(errno));
        if (got == 0) break;
        result.text.append(chunk, static_cast<std::size_t>(got));
    }
    return result;
}

}  // namespace kavel
