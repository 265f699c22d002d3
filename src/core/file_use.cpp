#include "core/file_use.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/fs.h"

namespace kavel {
namespace {

// A file replaced this often while this process waits to hold it is
// replaced without end: the use then holds nothing, as if none were there.
constexpr int k_hold_attempts = 16;
constexpr int k_claim_open_flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

file_use *s_uses = nullptr;  // the uses of this process, newest first

int flock_retrying(int fd, int operation) noexcept {
    int result;
    while ((result = ::flock(fd, operation)) != 0 && errno == EINTR) {
    }
    return result;
}

bool same_entry(const struct stat &a, const struct stat &b) noexcept {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

file_use::file_use(std::string path) : path_(std::move(path)), next_(s_uses) {
    s_uses = this;
    hold_current();
}

file_use::~file_use() {
    for (file_use **link = &s_uses; *link; link = &(*link)->next_)
        if (*link == this) {
            *link = next_;
            break;
        }
}

// Waiting for the lock is bounded by its only exclusive holders, removers,
// which hold it for one unlink; a file removed or replaced meanwhile is
// looked at again.
void file_use::hold_current() noexcept {
    for (int attempt = 0; attempt < k_hold_attempts; ++attempt) {
        unique_fd fd{::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
        if (fd.get() < 0) return;
        struct stat opened, named;
        if (flock_retrying(fd.get(), LOCK_SH) != 0 || ::fstat(fd.get(), &opened) != 0) return;
        if (::stat(path_.c_str(), &named) == 0 && same_entry(opened, named)) {
            held_ = std::move(fd);
            return;
        }
    }
}

use_hand_over::use_hand_over(const std::string &destination, const std::string &replacement,
                             int replacement_fd) noexcept {
    for (file_use *use = s_uses; use && !use_; use = use->next_)
        if (use->path_ == destination) use_ = use;
    if (!use_) return;
    // A lock of its own: the replacement's maker lets its lock go once the
    // file is in place. Shared locks never wait for each other, and no
    // remover holds one on a file its maker holds.
    unique_fd fd{::open(replacement.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC)};
    struct stat opened, made;
    if (fd.get() < 0 || ::flock(fd.get(), LOCK_SH | LOCK_NB) != 0 ||
        ::fstat(fd.get(), &opened) != 0 || ::fstat(replacement_fd, &made) != 0 ||
        !same_entry(opened, made))
        return;
    next_ = std::move(fd);
}

void use_hand_over::renamed() noexcept {
    if (use_ && next_.get() >= 0) use_->held_ = std::move(next_);
}

std::optional<claimed_entry> claim_unused(const std::string &path) noexcept {
    claimed_entry entry{unique_fd{::open(path.c_str(), k_claim_open_flags)}, {}};
    if (entry.lock.get() < 0) return std::nullopt;
    if (flock_retrying(entry.lock.get(), LOCK_EX | LOCK_NB) != 0 ||
        ::fstat(entry.lock.get(), &entry.status) != 0)
        return std::nullopt;
    if (!S_ISREG(entry.status.st_mode) && !S_ISDIR(entry.status.st_mode)) {
        errno = EINVAL;
        return std::nullopt;
    }
    // Claimed, but perhaps after its remover of before removed it (and
    // another process made an entry of the same name since).
    struct stat named;
    if (::lstat(path.c_str(), &named) != 0 || !same_entry(named, entry.status)) {
        errno = ENOENT;
        return std::nullopt;
    }
    return entry;
}

bool is_left_alone(int claim_error) noexcept {
    return claim_error == EWOULDBLOCK || claim_error == ENOENT || claim_error == ELOOP ||
           claim_error == EINVAL;
}

int remove_claimed(const std::string &path, const claimed_entry &entry) noexcept {
    const int removed = S_ISDIR(entry.status.st_mode)
                            ? remove_open_dir(entry.lock.get(), path.c_str())
                            : ::unlink(path.c_str());
    return removed == 0 ? 0 : errno;
}

}  // namespace kavel
