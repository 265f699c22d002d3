// Work in progress under a temporary name beside where it will stand,
// "<base>.part-<pid>-<n>": a download, a file being replaced, a staged tree.
// Its maker holds a lock on it for as long as the work lives (see
// file_use.h), so a leftover is abandoned exactly when it can be claimed,
// whatever pid its name holds: the pid and the counter only keep the names
// of processes apart, and processes of two PID namespaces (containers
// sharing a storage root) may have the same pid. The names keep the shape
// that other versions of kavel sharing the root use; their entries, made
// without a lock, are judged by the lock too.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "core/c_handles.h"
#include "core/file_use.h"

namespace kavel {

inline constexpr std::string_view k_temporary_marker = ".part-";
// A file that no process holds may still be written by a maker that takes
// no lock (an older kavel): one changed this recently is left alone.
inline constexpr std::time_t k_settle_seconds = 60;

enum class temporary_kind { file, directory };

// One entry under a temporary name, held while this object lives; it stays
// on disk when the object goes (its owner renames or removes it first).
class temporary_entry {
   public:
    temporary_entry() = default;

    // Makes "<dir>/<base>.part-<pid>-<n>" under a name no entry has, and
    // holds it. A file is opened for writing, created with mode 0666 less
    // the umask, and held shared, as any user of a file holds it, so that a
    // use of its destination can take it over without a moment unheld. A
    // directory (mode 0755 less the umask) is held exclusively, which also
    // settles whose it is when two processes made the same name in turn
    // (mkdir gives no descriptor). false with errno when none can be made.
    bool create(const std::string &dir, std::string_view base, temporary_kind kind);

    explicit operator bool() const noexcept { return fd_.get() >= 0; }
    const std::string &path() const noexcept { return path_; }
    // The held descriptor: the file open for writing, or the directory.
    int fd() const noexcept { return fd_.get(); }
    // The entry no longer stands under its temporary name (renamed into
    // place, or removed): its lock goes.
    void release() noexcept;

   private:
    std::string path_;
    unique_fd fd_;
};

// The base of a temporary name ("out.zip" of "out.zip.part-12-0"), or ""
// for a name of any other shape.
std::string_view temporary_base(std::string_view name) noexcept;

// Claims the entry at path when no process holds it and, for a file, it
// has not changed for k_settle_seconds (else errno is EWOULDBLOCK, as for
// one in use); otherwise as claim_unused.
std::optional<claimed_entry> claim_left_over(const std::string &path) noexcept;

// Removes every abandoned temporary entry in dir (files and directory trees,
// never a link) whose base is base, or of any base when base is "".
void remove_abandoned_temporaries(const std::string &dir, std::string_view base) noexcept;

}  // namespace kavel
