// A temporary directory for one test.
#pragma once

#include <string>

namespace kavel::test {

// A fresh directory under TMPDIR (or /tmp), removed with everything in it
// when the object goes away.
class temp_dir {
   public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;

    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

   private:
    std::string path_;
};

}  // namespace kavel::test
