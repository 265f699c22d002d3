// A file written under a temporary name beside its destination and renamed
// onto it only when complete, so that a writer that is interrupted (a signal,
// a crash, power loss) never leaves a torn file at the destination.
#pragma once

#include <cstdio>
#include <string>

#include "core/temporary_name.h"

namespace kavel {

// Whether close() also waits for the data to reach the disk (fsync).
enum class durability { flushed, synced };
// The permission bits of a new destination (0666 less the umask), or those
// of the file being replaced where one exists.
enum class permissions { fresh, kept };

class replacement_file {
   public:
    explicit replacement_file(std::string destination, durability mode = durability::synced,
                              permissions bits = permissions::fresh);
    ~replacement_file();  // closes and removes the temporary file unless committed
    replacement_file(const replacement_file &) = delete;
    replacement_file &operator=(const replacement_file &) = delete;

    // Removes the temporary files of the same destination that no process
    // holds (core/temporary_name.h), then creates and holds
    // "<destination>.part-<pid>-<n>", with mode 0666 less the umask, as a
    // plain open of the destination would (or, with permissions::kept, the
    // destination's own bits). false when it cannot be created (missing
    // directory, no permission) or a directory stands at the destination,
    // which the rename could never replace.
    bool open() noexcept;
    // The open temporary file; null before open and after close.
    std::FILE *stream() const noexcept { return stream_; }
    // Flushes, syncs (when durability::synced) and closes the temporary
    // file; false on a write error.
    bool close() noexcept;
    // Renames the closed temporary file onto the destination; false when it
    // is not closed cleanly or the rename fails. The temporary file is gone
    // afterwards in either case. A use of the destination in this process
    // (core/file_use.h) holds the new file from the rename on.
    bool commit() noexcept;
    // Closes and removes the temporary file.
    void discard() noexcept;

   private:
    std::string destination_;
    temporary_entry temporary_;  // held from open until renamed or removed
    durability mode_;
    permissions bits_;
    std::FILE *stream_ = nullptr;
    bool written_ = false;  // closed without a write error
};

}  // namespace kavel
