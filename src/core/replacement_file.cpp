/*
 * Replaces a file in one step: open() creates a temporary entry in the destination's directory,
 * the caller writes through stream(), and commit() closes and renames it. Sharing the directory
 * keeps both names on one file system, which rename needs. A failed commit() and the destructor
 * end in discard(), which finds nothing left to remove after a successful commit.
 */
#include "core/replacement_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string_view>
#include <utility>

#include "core/file_use.h"
#include "core/fs.h"

namespace kavel {

replacement_file::replacement_file(std::string destination, durability mode, permissions bits)
    : destination_(std::move(destination)), mode_(mode), bits_(bits) {}

replacement_file::~replacement_file() {
    discard();
}

bool replacement_file::open() noexcept {
    try {
        const std::string dir = parent_dir(destination_);
        const std::string_view base = file_name(destination_);
        remove_abandoned_temporaries(dir, base);
        if (is_directory(destination_.c_str()) ||
            !temporary_.create(dir, base, temporary_kind::file))
            return false;
        struct stat replaced;
        // The mode is set before the caller can write any data. With nothing at the destination,
        // stat fails and the fresh mode stays.
        if (bits_ == permissions::kept && ::stat(destination_.c_str(), &replaced) == 0 &&
            ::fchmod(temporary_.fd(), replaced.st_mode & 07777) != 0) {
            discard();
            return false;
        }
        // The stream writes through a descriptor of its own: closing it
        // keeps the lock, which goes only once the file is renamed or removed.
        const int fd = ::fcntl(temporary_.fd(), F_DUPFD_CLOEXEC, 0);
        stream_ = fd >= 0 ? fdopen(fd, "wb") : nullptr;
        if (!stream_) {
            if (fd >= 0) ::close(fd);
            discard();
            return false;
        }
        return true;
    } catch (...) {
    }
    return false;
}

bool replacement_file::close() noexcept {
    // A second close() repeats the first result, so commit() works whether or not the caller has
    // already closed.
    if (!stream_) return written_;
    bool ok =
        std::fflush(stream_) == 0 && (mode_ == durability::flushed || fsync(fileno(stream_)) == 0);
    // fclose stands first so that the stream is closed even when the flush or sync failed.
    ok = std::fclose(stream_) == 0 && ok;
    stream_ = nullptr;
    written_ = ok;
    return ok;
}

bool replacement_file::commit() noexcept {
    bool ok = close() && temporary_;
    if (ok) {
        use_hand_over hand_over{destination_, temporary_.path(), temporary_.fd()};
        ok = std::rename(temporary_.path().c_str(), destination_.c_str()) == 0;
        if (ok) {
            hand_over.renamed();
            // Released here so that discard() below does not try to unlink the old name.
            temporary_.release();
        }
    }
    discard();
    return ok;
}

void replacement_file::discard() noexcept {
    if (stream_) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    if (temporary_) {
        ::unlink(temporary_.path().c_str());
        temporary_.release();
    }
}

}  // namespace kavel
