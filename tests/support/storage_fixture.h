// A storage root in a temporary directory, initialised before each test and
// cleaned up after it, and the environment put back as it was.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "kavel.h"
#include "support/env_guard.h"
#include "support/file_tree.h"
#include "support/message_format.h"
#include "support/storage_paths.h"
#include "support/temp_dir.h"

namespace kavel::test {

class storage_fixture : public ::testing::Test {
   protected:
    void SetUp() override { kavel_init(root().c_str()); }
    void TearDown() override { kavel_cleanup(); }

    const std::string &root() const { return dir_.path(); }
    std::string versions_dir() const { return test::versions_dir(root()); }
    std::string version_dir(const std::string &name) const {
        return test::version_dir(root(), name);
    }
    std::string downloads_dir() const { return test::downloads_dir(root()); }
    std::string archive(const std::string &version = "3.12.6") const {
        return archive_path(root(), version);
    }
    std::string current_link() const { return test::current_link(root()); }
    void install_dir(const std::string &name) const { make_dirs(version_dir(name)); }

    // What the test changes in the environment, undone when it ends.
    env_guard environment;

   private:
    temp_dir dir_;
};

}  // namespace kavel::test

// Compares the last error with a message formatted like the library's.
#define EXPECT_LAST_ERROR(...) \
    EXPECT_EQ(std::string(kavel_last_error()), ::kavel::test::format(__VA_ARGS__))
