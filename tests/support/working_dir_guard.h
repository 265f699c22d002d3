// The working directory a test changes, put back when the guard goes out of
// scope, also when the test fails half way: a test that leaves the process
// in its removed temporary directory would fail the next one's getcwd.
//
//   kavel::test::working_dir_guard working_dir;
//   ASSERT_TRUE(working_dir.enter(dir.path()));
#pragma once

#include <string>

namespace kavel::test {

class working_dir_guard {
   public:
    // Holds the working directory of now, by descriptor, so it is found
    // again however long its path.
    working_dir_guard();
    ~working_dir_guard();
    working_dir_guard(const working_dir_guard &) = delete;
    working_dir_guard &operator=(const working_dir_guard &) = delete;

    // chdir to path; false when that fails.
    bool enter(const std::string &path);

   private:
    int saved_ = -1;
};

}  // namespace kavel::test
