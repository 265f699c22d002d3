// Locks on storage-tree entries as kavel processes hold them on their work
// and on the files they use, and the age a lock-free leftover is judged by.
//
//   kavel::test::held_lock busy(staging + "/3.12.6.part-1-0", LOCK_EX);
//   ... kavel_clean_json(0) leaves it ...
#pragma once

#include <sys/file.h>

#include <ctime>
#include <string>

namespace kavel::test {

// A flock on the entry at path (a file or a directory) while the object
// lives; throws when it cannot be had at once.
class held_lock {
   public:
    explicit held_lock(const std::string &path, int operation = LOCK_SH);
    ~held_lock();
    held_lock(const held_lock &) = delete;
    held_lock &operator=(const held_lock &) = delete;

   private:
    int fd_;
};

// Whether an exclusive lock on the entry at path could be had now, as a
// clean tries it (false when nothing is there).
bool lock_is_free(const std::string &path);

// Sets the modification time of the entry at path seconds into the past.
void age_entry(const std::string &path, std::time_t seconds);

}  // namespace kavel::test
