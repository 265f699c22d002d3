/*
 * Holds and probes flock locks and sets entries back in time. A flock belongs to one opening of
 * the file, so lock_is_free() sees a held_lock of the same process as taken, and closing the
 * descriptor gives the lock up.
 */
#include "support/entry_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace kavel::test {

held_lock::held_lock(const std::string &path, int operation)
    : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ < 0 || ::flock(fd_, operation | LOCK_NB) != 0) {
        // A constructor that throws gets no destructor call, so the descriptor is closed here.
        if (fd_ >= 0) ::close(fd_);
        throw std::runtime_error("cannot lock " + path);
    }
}

held_lock::~held_lock() {
    ::close(fd_);
}

bool lock_is_free(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

void age_entry(const std::string &path, std::time_t seconds) {
    const std::time_t then = std::time(nullptr) - seconds;
    // Access time comes first, then modification time.
    const timespec times[2] = {{then, 0}, {then, 0}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw std::runtime_error("cannot age " + path);
}

}  // namespace kavel::test
