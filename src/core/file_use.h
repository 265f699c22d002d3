// Files in use. Whoever works on an entry of the storage tree that a clean
// could remove (reads a kept archive, writes a download, fills a staged
// tree) holds a flock on it for as long as it does; whoever removes what
// the library leaves behind first claims the entry with an exclusive lock,
// without waiting, and removes only what it claimed. So an entry is in use
// exactly while some process holds a lock on it: a process of any PID
// namespace, known by nothing but the lock, never by a look at what other
// processes have open.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "core/c_handles.h"

namespace kavel {

// A shared lock on the file at path, held while this object lives (nothing
// is held while no file is there). The library runs one call at a time, so
// the uses of this process form one list, and a replacement_file that puts a
// new file at a path in use hands the lock over to it before its rename:
// the path never names an unheld file while the use lasts.
class file_use {
   public:
    explicit file_use(std::string path);
    ~file_use();
    file_use(const file_use &) = delete;
    file_use &operator=(const file_use &) = delete;

    bool holds_file() const noexcept { return held_.get() >= 0; }

   private:
    friend class use_hand_over;
    void hold_current() noexcept;

    std::string path_;
    unique_fd held_;
    file_use *next_ = nullptr;
};

// Scoped around the rename of replacement (open at replacement_fd) onto
// destination. When this process uses destination, a shared lock on the
// replacement is taken at once, and renamed() gives it to the use in place
// of the file it held; otherwise nothing happens.
class use_hand_over {
   public:
    use_hand_over(const std::string &destination, const std::string &replacement,
                  int replacement_fd) noexcept;
    use_hand_over(const use_hand_over &) = delete;
    use_hand_over &operator=(const use_hand_over &) = delete;
    void renamed() noexcept;

   private:
    file_use *use_ = nullptr;
    unique_fd next_;
};

// An entry held exclusively: no process uses it, and none can start to
// while the lock is held.
struct claimed_entry {
    unique_fd lock;
    struct stat status;  // of the entry claimed, a regular file or a directory
};

// Claims the entry at path when no process holds a lock on it and it is
// still the same entry once locked. nullopt otherwise, with errno:
// EWOULDBLOCK when a process uses it, ENOENT when it is gone or was
// replaced meanwhile, ELOOP for a symbolic link, EINVAL for an entry that is
// neither a regular file nor a directory, or the reason it cannot be opened.
std::optional<claimed_entry> claim_unused(const std::string &path) noexcept;

// Whether claim_unused's errno means that nothing is to be done: the entry
// is in use, gone, or a link or special file, which are never removed.
bool is_left_alone(int claim_error) noexcept;

// Removes a claimed entry at path: unlinks a file, or empties a directory
// through the claimed descriptor and removes it, never following a link.
// 0, or the errno of the failure.
int remove_claimed(const std::string &path, const claimed_entry &entry) noexcept;

}  // namespace kavel
