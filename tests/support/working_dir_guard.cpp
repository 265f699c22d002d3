#include "support/working_dir_guard.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

namespace kavel::test {

working_dir_guard::working_dir_guard() : saved_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (saved_ < 0) throw std::runtime_error("cannot hold the working directory");
}

working_dir_guard::~working_dir_guard() {
    // Where this fails there is nothing to put back to.
    [[maybe_unused]] const int back = ::fchdir(saved_);
    ::close(saved_);
}

bool working_dir_guard::enter(const std::string &path) {
    return ::chdir(path.c_str()) == 0;
}

}  // namespace kavel::test
