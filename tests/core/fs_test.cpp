/*
 * Checks that mkdir_p makes the directories of a path and that remove_dir_recursive deletes a tree
 * without leaving it through a link. Each test first enters a temporary directory, so relative
 * paths land there. Where a test needs lower rights or limits, the call runs in a forked child:
 * the child reports through its exit code, and the parent then looks at what is left on disk. The
 * later helpers build a tree 10000 levels deep and run the removal with a small stack and few open
 * files.
 */
#include "core/fs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "support/fault_child.h"
#include "support/file_tree.h"
#include "support/temp_dir.h"
#include "support/working_dir_guard.h"

using kavel::test::exists;
using kavel::test::make_dirs;
using kavel::test::temp_dir;
using kavel::test::write_file;

namespace {

// Uses lstat, so a link to a directory does not count as one.
bool is_dir(const std::string &path) {
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

class fs_helpers : public ::testing::Test {
   protected:
    // A fatal failure in SetUp skips the test body, so no relative path is ever made or removed in
    // the directory the tests were started from.
    void SetUp() override { ASSERT_TRUE(working_dir.enter(dir.path())); }
    // Declared before the guard because members are destroyed in reverse order: the guard goes
    // first, then the directory it had entered.
    temp_dir dir;
    kavel::test::working_dir_guard working_dir;
};

TEST_F(fs_helpers, mkdir_p_creates_every_missing_parent) {
    for (const char *path : {"a/b/c", "d/e/f/"}) {
        SCOPED_TRACE(path);
        kavel::mkdir_p(path);
        kavel::mkdir_p(path);  // again: nothing changes, nothing fails
        const std::string p = path;
        // The prefixes of 1, 3 and 5 characters are "a", "a/b" and "a/b/c". For "d/e/f/" the last
        // one leaves out the trailing slash.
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
    // The tests read no result from mkdir_p, so what it did has to be checked on disk.
    kavel::mkdir_p("a/file/b/c");
    EXPECT_FALSE(exists(dir / "a/file/b"));
    EXPECT_FALSE(is_dir(dir / "a/file"));
}

TEST_F(fs_helpers, mkdir_p_treats_backslash_as_separator) {
    // The backslash marks a parent to create but is not turned into a slash. This gives two
    // neighbours inside "a": "b", and a directory whose name is the three characters b, backslash,
    // c.
    kavel::mkdir_p("a/b\\c");
    EXPECT_TRUE(is_dir(dir / "a/b"));
    EXPECT_TRUE(is_dir(dir / "a/b\\c"));
    kavel::mkdir_p("a/d\\e");  // with "a" there already
    EXPECT_TRUE(is_dir(dir / "a/d"));
    EXPECT_TRUE(is_dir(dir / "a/d\\e"));
}

TEST_F(fs_helpers, mkdir_p_cuts_a_path_past_2047_bytes) {
    std::string path = dir.path();
    while (path.size() < 2100) path += "/abcdefghij";
    kavel::mkdir_p(path.c_str());
    // The path has at least 2100 bytes, so the cut may fall inside a name. The shortened name is
    // then created as it is, and the full path must not exist.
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
    // The link has no target, so a removal that looked through it would find nothing there and
    // leave the tree not empty.
    ASSERT_EQ(::symlink("nowhere", (dir / "tree/dangling").c_str()), 0);
    EXPECT_EQ(kavel::remove_dir_recursive((dir / "tree").c_str()), 0);
    EXPECT_FALSE(exists(dir / "tree"));

    write_file(dir / "plain", "x");
    // Only directories are accepted: a plain file gives -1 and stays.
    EXPECT_EQ(kavel::remove_dir_recursive("plain"), -1);
    EXPECT_TRUE(exists(dir / "plain"));
}

TEST_F(fs_helpers, remove_dir_recursive_never_follows_links) {
    make_dirs(dir / "outside/inner");
    write_file(dir / "outside/keep.txt", "keep");
    make_dirs(dir / "tree");
    // Following this link would delete keep.txt, which lies outside the tree. Only the link itself
    // may go.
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
    // Deleting an entry takes write permission on the directory that holds it, so the temporary
    // directory itself, the empty string here, is handed over too.
    for (const char *p : {"", "/tree", "/tree/locked", "/tree/locked/stuck", "/tree/free",
                          "/tree/free/sub", "/tree/free/sub/gone", "/tree/gone"})
        ASSERT_EQ(::chown((dir.path() + p).c_str(), 65534, 65534), 0);
    // Even the owner may not write here now, so "stuck" cannot be removed, nor can the directories
    // above it.
    ASSERT_EQ(::chmod((dir / "tree/locked").c_str(), 0555), 0);

    // The rights are dropped in the child alone; the parent keeps its own for the checks and the
    // cleanup.
    kavel::test::forked_child child([&] {
        if (!kavel::test::drop_to_nobody()) return 3;
        return kavel::remove_dir_recursive((dir / "tree").c_str()) == -1 ? 0 : 1;
    });
    const auto outcome = child.wait();
    ASSERT_EQ(outcome.how, kavel::test::child_end::exited);
    EXPECT_EQ(outcome.code, 0) << "3 cannot drop to nobody, 1 the removal succeeded";
    EXPECT_TRUE(exists(dir / "tree/locked/stuck"));
    // The call returned -1 and yet the rest is gone: one subtree that fails does not end the
    // removal.
    EXPECT_FALSE(exists(dir / "tree/free"));
    EXPECT_FALSE(exists(dir / "tree/gone"));
}

}  // namespace

namespace {

constexpr int k_deep_levels = 10000;
// Spread over 10000 levels this is about 26 bytes for each, so a function that calls itself once
// per level would run out of stack.
constexpr std::size_t k_small_stack = 256 * 1024;
// Far fewer than the levels, so the removal cannot keep one directory open for each of them.
constexpr rlim_t k_few_descriptors = 32;

// A chain of k_deep_levels directories "d" below path, each holding a file,
// made through descriptors: its paths are far longer than any path buffer.
// The deepest level holds a link to outside.
void make_deep_tree(const std::string &path, const std::string &outside) {
    make_dirs(path);
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    // Each step works relative to the directory just opened and then closes the one above, so few
    // descriptors are open at a time. The full path of the last level would need 20000 characters
    // for the "/d" parts alone.
    for (int level = 0; level < k_deep_levels; ++level) {
        const int file = ::openat(fd, "f", O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(file, 0);
        ::close(file);
        ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
    }
    ASSERT_EQ(::symlinkat(outside.c_str(), fd, "out"), 0);
    ::close(fd);
}

// Runs body on a thread with a small stack, as a host's worker thread may be.
int on_small_stack(int (*body)(const char *), const char *path) {
    // Carries the call into the thread and its result back. It lives on this function's stack,
    // which is sound because the thread is joined before the function returns.
    struct call {
        int (*body)(const char *);
        const char *path;
        // Starts at -2, so a thread that ended without storing a result is not taken for a
        // success. A thread that could not be started gives -3.
        int result;
    } c{body, path, -2};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, k_small_stack);
    pthread_t thread;
    const int started = pthread_create(
        &thread, &attributes,
        [](void *arg) -> void * {
            auto *c = static_cast<call *>(arg);
            c->result = c->body(c->path);
            return nullptr;
        },
        &c);
    pthread_attr_destroy(&attributes);
    if (started != 0) return -3;
    // Has to come before the result is read: only then has the thread finished writing it.
    pthread_join(thread, nullptr);
    return c.result;
}

}  // namespace

// Lowers the soft limit only: a memory checker refuses a change of the
// hard one.
bool limit_descriptors(rlim_t count) {
    // Meant for a forked child, as the limit holds for the whole process. The current values are
    // read first so that the hard limit is written back unchanged.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    limit.rlim_cur = count;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// A directory on a memory file system where there is one: a deep tree is
// made and removed there in a fraction of the time a journalled disk needs.
class scratch_dir {
   public:
    explicit scratch_dir(const std::string &fallback) : path_(fallback + "/scratch") {
        // mkdtemp writes the chosen name over the X characters, so this must be an array that can
        // be changed and not a pointer to a literal.
        char memory[] = "/dev/shm/kavel-test-XXXXXX";
        if (::mkdtemp(memory))
            path_ = memory;
        else
            make_dirs(path_);
    }
    ~scratch_dir() { kavel::remove_dir_recursive(path_.c_str()); }
    // A copy would remove the same directory a second time, and the first removal would pull it
    // away from the other object.
    scratch_dir(const scratch_dir &) = delete;
    scratch_dir &operator=(const scratch_dir &) = delete;
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

   private:
    std::string path_;
};

TEST_F(fs_helpers, remove_dir_recursive_removes_a_deep_tree_on_a_small_stack_with_few_files_open) {
    const scratch_dir scratch(dir.path());
    make_dirs(scratch / "outside");
    write_file(scratch / "outside/keep.txt", "keep");
    make_deep_tree(scratch / "deep", scratch / "outside");
    const std::string deep = scratch / "deep";

    kavel::test::forked_child child([&] {
        // The limit is lowered after the tree was made and in the child only, so it affects
        // nothing but the removal. Exit code 2 means that it could not be set, 1 that the removal
        // failed.
        if (!limit_descriptors(k_few_descriptors)) return 2;
        return on_small_stack(kavel::remove_dir_recursive, deep.c_str()) == 0 ? 0 : 1;
    });
    const auto outcome = child.wait();
    EXPECT_EQ(outcome.how, kavel::test::child_end::exited);
    EXPECT_EQ(outcome.code, 0);
    EXPECT_FALSE(exists(deep));
    EXPECT_EQ(kavel::test::read_file(scratch / "outside/keep.txt"), "keep");
}

// Far below the descriptors kept open, a level that cannot be emptied
// stays with the chain above it; everything else goes. Root ignores
// permission bits, so the tree is made and removed by an unprivileged user.
TEST_F(fs_helpers, remove_dir_recursive_of_a_deep_tree_leaves_only_what_it_cannot_remove) {
    constexpr int k_levels = 100;
    constexpr int k_locked_level = 60;
    // Only the top directory changes hands. All below it is made by the child after it has dropped
    // its rights, and so belongs to that user.
    ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
    const std::string deep = dir / "deep";
    std::string locked = deep;
    // Builds the path that the child will lock: 60 times "/d" below the root of the tree, then
    // "/locked".
    for (int level = 0; level < k_locked_level; ++level) locked += "/d";
    locked += "/locked";

    kavel::test::forked_child child([&] {
        if (!kavel::test::drop_to_nobody()) return 2;
        std::string level_dir = deep;
        // Level 0 is the root of the tree itself, so the loop makes 101 directories with a file in
        // each.
        for (int level = 0; level <= k_levels; ++level, level_dir += "/d") {
            make_dirs(level_dir);
            write_file(level_dir + "/f", "x");
        }
        make_dirs(locked);
        write_file(locked + "/stuck", "x");
        // Done last, since "stuck" could not be created in a directory that is already closed to
        // writing.
        if (::chmod(locked.c_str(), 0555) != 0) return 3;
        return kavel::remove_dir_recursive(deep.c_str()) == -1 ? 0 : 1;
    });
    const auto outcome = child.wait();
    EXPECT_EQ(outcome.how, kavel::test::child_end::exited);
    EXPECT_EQ(outcome.code, 0);

    std::set<std::string> expected;
    std::string path;
    for (int level = 0; level < k_locked_level; ++level)
        expected.insert(path += (level ? "/d" : "d"));
    expected.insert(path + "/locked");
    expected.insert(path + "/locked/stuck");
    // 62 entries must remain: the 60 directories on the way down, "locked" and "stuck". Every file
    // "f" and the levels below the sixtieth must be gone.
    EXPECT_EQ(kavel::test::tree(deep), expected);
}
