#include "fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/temp_dir.h"

using kavel::test::exists;
using kavel::test::make_dirs;
using kavel::test::temp_dir;
using kavel::test::write_file;

namespace {

bool is_dir(const std::string &path) {
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

class fs_helpers : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::chdir(dir.path().c_str()), 0); }
    temp_dir dir;
};

TEST_F(fs_helpers, mkdir_p_creates_every_missing_parent) {
    for (const char *path : {"a/b/c", "d/e/f/"}) {
        SCOPED_TRACE(path);
        kavel::mkdir_p(path);
        kavel::mkdir_p(path);  // again: nothing changes, nothing fails
        const std::string p = path;
        EXPECT_TRUE(is_dir(p.substr(0, 1)));
        EXPECT_TRUE(is_dir(p.substr(0, 3)));
        EXPECT_TRUE(is_dir(p.substr(0, 5)));
    }
    kavel::mkdir_p((dir / "abs/olute").c_str());
    EXPECT_TRUE(is_dir(dir / "abs/olute"));
}

TEST_F(fs_helpers, mkdir_p_of_empty_or_root_creates_nothing) {
    kavel::mkdir_p("");
    kavel::mkdir_p("/");
    EXPECT_TRUE(is_dir(dir.path()));
}

TEST_F(fs_helpers, mkdir_p_stops_at_a_file_in_the_way) {
    make_dirs(dir / "a");
    write_file(dir / "a/file", "x");
    kavel::mkdir_p("a/file/b/c");
    EXPECT_FALSE(exists(dir / "a/file/b"));
    EXPECT_FALSE(is_dir(dir / "a/file"));
}

TEST_F(fs_helpers, mkdir_p_treats_backslash_as_separator) {
    kavel::mkdir_p("a/b\\c");
    EXPECT_TRUE(is_dir(dir / "a/b"));
    EXPECT_TRUE(is_dir(dir / "a/b\\c"));
}

TEST_F(fs_helpers, mkdir_p_cuts_a_path_past_2047_bytes) {
    std::string path = dir.path();
    while (path.size() < 2100) path += "/abcdefghij";
    kavel::mkdir_p(path.c_str());
    const std::string cut = path.substr(0, 2047);
    EXPECT_TRUE(is_dir(cut));
    EXPECT_FALSE(exists(path));
}

TEST_F(fs_helpers, remove_dir_recursive_removes_whole_trees) {
    EXPECT_EQ(kavel::remove_dir_recursive("missing"), -1);

    make_dirs(dir / "empty");
    EXPECT_EQ(kavel::remove_dir_recursive("empty"), 0);
    EXPECT_FALSE(exists(dir / "empty"));

    make_dirs(dir / "tree/sub/deeper");
    make_dirs(dir / "tree/.hidden_dir");
    write_file(dir / "tree/.hidden", "x");
    write_file(dir / "tree/sub/file.txt", "x");
    write_file(dir / "tree/sub/deeper/f", "x");
    ASSERT_EQ(::symlink("nowhere", (dir / "tree/dangling").c_str()), 0);
    EXPECT_EQ(kavel::remove_dir_recursive((dir / "tree").c_str()), 0);
    EXPECT_FALSE(exists(dir / "tree"));

    write_file(dir / "plain", "x");
    EXPECT_EQ(kavel::remove_dir_recursive("plain"), -1);
    EXPECT_TRUE(exists(dir / "plain"));
}

TEST_F(fs_helpers, remove_dir_recursive_never_follows_links) {
    make_dirs(dir / "outside/inner");
    write_file(dir / "outside/keep.txt", "keep");
    make_dirs(dir / "tree");
    ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "tree/link").c_str()), 0);
    EXPECT_EQ(kavel::remove_dir_recursive((dir / "tree").c_str()), 0);
    EXPECT_FALSE(exists(dir / "tree"));
    EXPECT_EQ(kavel::test::read_file(dir / "outside/keep.txt"), "keep");
    EXPECT_TRUE(is_dir(dir / "outside/inner"));
}

// Root ignores permission bits, so the unremovable subtree is checked from a
// child that runs as an unprivileged user.
TEST_F(fs_helpers, remove_dir_recursive_reports_a_subtree_it_cannot_empty) {
    make_dirs(dir / "tree/locked");
    make_dirs(dir / "tree/free/sub");
    write_file(dir / "tree/locked/stuck", "x");
    write_file(dir / "tree/free/sub/gone", "x");
    write_file(dir / "tree/gone", "x");
    for (const char *p : {"", "/tree", "/tree/locked", "/tree/locked/stuck", "/tree/free",
                          "/tree/free/sub", "/tree/free/sub/gone", "/tree/gone"})
        ASSERT_EQ(::chown((dir.path() + p).c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod((dir / "tree/locked").c_str(), 0555), 0);

    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        const int result = kavel::remove_dir_recursive((dir / "tree").c_str());
        ::_exit(result == -1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(exists(dir / "tree/locked/stuck"));
    EXPECT_FALSE(exists(dir / "tree/free"));
    EXPECT_FALSE(exists(dir / "tree/gone"));
}

}  // namespace
