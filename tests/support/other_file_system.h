// A directory on a file system other than the one a path is on, for what a
// rename cannot cross: a fresh directory on the memory file system at
// /dev/shm.
#pragma once

#include <string>

namespace kavel::test {

class dir_on_another_file_system {
   public:
    // Made only where /dev/shm is there and not on beside's file system.
    explicit dir_on_another_file_system(const std::string &beside);
    // Removes the directory with everything in it.
    ~dir_on_another_file_system();
    dir_on_another_file_system(const dir_on_another_file_system &) = delete;
    dir_on_another_file_system &operator=(const dir_on_another_file_system &) = delete;

    bool made() const { return !path_.empty(); }
    const std::string &path() const { return path_; }

   private:
    std::string path_;  // "" when none was made
};

}  // namespace kavel::test
