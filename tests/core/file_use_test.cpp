/*
 * Checks how a file or directory tree is kept from removal while it is in use, by means of flock
 * locks. A file_use holds what is at its path, claim_unused takes an entry only if nobody holds
 * it, and remove_claimed deletes what was claimed. The tests can stand in for another process
 * because flock locks belong to an open file and not to a process, so two opens in one process
 * conflict too. A path can get a new file while it is in use, so replace() puts one there through
 * replacement_file, whose commit must pass the hold on to it.
 */
#include "core/file_use.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "core/replacement_file.h"
#include "support/entry_lock.h"
#include "support/file_tree.h"
#include "support/temp_dir.h"

using kavel::test::exists;
using kavel::test::held_lock;
using kavel::test::lock_is_free;
using kavel::test::make_dirs;
using kavel::test::read_file;
using kavel::test::write_file;

namespace {

class file_use : public ::testing::Test {
   protected:
    // The content reaches the path only with commit(), so a use of the path sees the old file or
    // the new one and none half written.
    void replace(const std::string &path, const std::string &content) {
        kavel::replacement_file file{path};
        ASSERT_TRUE(file.open());
        ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), file.stream()), content.size());
        ASSERT_TRUE(file.commit());
    }

    kavel::test::temp_dir dir;
};

struct claim_case {
    const char *name;
    int lock;   // held by the test while the claim is tried
    int error;  // 0: claimed
};

TEST_F(file_use, an_entry_is_claimed_only_when_no_process_holds_it) {
    write_file(dir / "file", "x");
    write_file(dir / "shared", "x");
    write_file(dir / "exclusive", "x");
    make_dirs(dir / "tree");
    make_dirs(dir / "held tree");
    // The target exists and is free, so the ELOOP expected for this row can only come from the
    // link itself being refused.
    ASSERT_EQ(::symlink("file", (dir / "link").c_str()), 0);
    // A plain open for reading waits until a FIFO has a writer. There is none here, so a claim
    // that opened it that way would hang.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    const claim_case cases[] = {
        {"file", 0, 0},
        {"tree", 0, 0},
        {"shared", LOCK_SH, EWOULDBLOCK},
        {"exclusive", LOCK_EX, EWOULDBLOCK},
        {"held tree", LOCK_EX, EWOULDBLOCK},
        {"missing", 0, ENOENT},
        {"link", 0, ELOOP},
        {"fifo", 0, EINVAL},
    };
    for (const claim_case &c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop, so the lock lasts through the claim and is released before the
        // next row.
        std::unique_ptr<held_lock> busy;
        if (c.lock) busy = std::make_unique<held_lock>(dir / c.name, c.lock);
        // Cleared so that the error of an earlier row cannot be taken for this one's.
        errno = 0;
        const auto claimed = kavel::claim_unused(dir / c.name);
        EXPECT_EQ(claimed.has_value(), c.error == 0);
        if (!claimed) {
            EXPECT_EQ(errno, c.error) << std::strerror(errno);
            // These errors mean that the entry is to stay where it is. EACCES, checked after the
            // loop, is not one of them.
            EXPECT_TRUE(kavel::is_left_alone(errno));
            continue;
        }
        // While claimed, no other process can start to use it.
        EXPECT_FALSE(lock_is_free(dir / c.name));
        struct stat status;
        ASSERT_EQ(::lstat((dir / c.name).c_str(), &status), 0);
        // The claim carries the status of the very entry at the path: the same inode number shows
        // that it did not take something else.
        EXPECT_EQ(claimed->status.st_ino, status.st_ino);
    }
    EXPECT_FALSE(kavel::is_left_alone(EACCES));
}

TEST_F(file_use, holds_the_file_at_its_path_while_it_lives) {
    write_file(dir / "archive.zip", "kept");
    {
        const kavel::file_use use{dir / "archive.zip"};
        EXPECT_TRUE(use.holds_file());
        EXPECT_FALSE(lock_is_free(dir / "archive.zip"));
        // Refused although the use belongs to this same process: the claim needs a lock of its own
        // and gets no exception.
        EXPECT_FALSE(kavel::claim_unused(dir / "archive.zip"));
        EXPECT_EQ(errno, EWOULDBLOCK);
        // Users share it.
        const held_lock reader{dir / "archive.zip", LOCK_SH};
        const kavel::file_use second{dir / "archive.zip"};
        EXPECT_TRUE(second.holds_file());
    }
    EXPECT_TRUE(lock_is_free(dir / "archive.zip"));

    const kavel::file_use nothing{dir / "missing.zip"};
    EXPECT_FALSE(nothing.holds_file());
}

// A download renames a new archive onto a path in use: the use holds the new
// file from the rename on, and lets the one it replaced go.
TEST_F(file_use, takes_over_a_file_renamed_onto_its_path) {
    struct takeover_case {
        const char *what;
        bool file_before;
    };
    for (const takeover_case &c :
         {takeover_case{"nothing there before", false}, takeover_case{"a file replaced", true}}) {
        SCOPED_TRACE(c.what);
        const std::string path = dir / "python-3.12.6-embed-amd64.zip";
        ::unlink(path.c_str());
        if (c.file_before) write_file(path, "old");
        // Keeps the old file reachable after the rename has taken its name away. It is -1 in the
        // pass where there was none.
        const int old_file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        {
            const kavel::file_use use{path};
            EXPECT_EQ(use.holds_file(), c.file_before);
            replace(path, "new");
            EXPECT_EQ(read_file(path), "new");
            EXPECT_TRUE(use.holds_file());
            EXPECT_FALSE(lock_is_free(path));
            if (old_file >= 0) {
                // An exclusive lock without waiting succeeds only if the use has let go of the
                // replaced file.
                EXPECT_EQ(::flock(old_file, LOCK_EX | LOCK_NB), 0);
                ::close(old_file);
            }
        }
        EXPECT_TRUE(lock_is_free(path));
    }
}

TEST_F(file_use, a_replacement_of_a_path_no_one_uses_is_left_unheld) {
    const kavel::file_use elsewhere{dir / "other"};
    replace(dir / "cache.json", "[]");
    EXPECT_TRUE(lock_is_free(dir / "cache.json"));
    // No temporary file is left, and the use of "other" did not create that path.
    EXPECT_EQ(kavel::test::entries_of(dir.path()), std::vector<std::string>{"cache.json"});
}

TEST_F(file_use, removes_what_it_claimed_and_follows_no_link_put_in_its_place) {
    write_file(dir / "file", "x");
    make_dirs(dir / "tree/Lib/sub");
    write_file(dir / "tree/Lib/sub/m.py", "x");
    for (const char *name : {"file", "tree"}) {
        SCOPED_TRACE(name);
        const auto claimed = kavel::claim_unused(dir / name);
        ASSERT_TRUE(claimed);
        EXPECT_EQ(kavel::remove_claimed(dir / name, *claimed), 0);
        EXPECT_FALSE(exists(dir / name));
    }

    make_dirs(dir / "staged/Lib");
    write_file(dir / "staged/Lib/os.py", "x");
    make_dirs(dir / "outside");
    write_file(dir / "outside/keep.txt", "keep");
    const auto claimed = kavel::claim_unused(dir / "staged");
    ASSERT_TRUE(claimed);
    // The claim now refers to the directory named "moved", while a link to "outside" stands at the
    // old path. Removing by name alone would delete the wrong tree.
    ASSERT_EQ(::rename((dir / "staged").c_str(), (dir / "moved").c_str()), 0);
    ASSERT_EQ(::symlink("outside", (dir / "staged").c_str()), 0);
    // The claimed entry is no longer at this path, which is reported as missing. Both the link and
    // what it points to must stay.
    EXPECT_EQ(kavel::remove_claimed(dir / "staged", *claimed), ENOENT);
    EXPECT_EQ(read_file(dir / "outside/keep.txt"), "keep");
    EXPECT_EQ(kavel::test::link_text(dir / "staged"), "outside");
}

}  // namespace
