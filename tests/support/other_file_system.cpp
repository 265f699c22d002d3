/*
 * Makes a directory under /dev/shm only when its device number differs from that of the given
 * path; otherwise path_ stays empty, which tells the destructor there is nothing to remove.
 */
#include "support/other_file_system.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

namespace kavel::test {

dir_on_another_file_system::dir_on_another_file_system(const std::string &beside) {
    struct stat memory {};
    struct stat here {};
    if (::stat("/dev/shm", &memory) != 0 || ::stat(beside.c_str(), &here) != 0 ||
        memory.st_dev == here.st_dev)
        return;
    char made[] = "/dev/shm/kavel-test-XXXXXX";
    if (::mkdtemp(made)) path_ = made;
}

dir_on_another_file_system::~dir_on_another_file_system() {
    std::error_code ignored;
    if (made()) std::filesystem::remove_all(path_, ignored);
}

}  // namespace kavel::test
