/*
 * Checks how temporary files and directories named base.part-pid-counter are named, held and
 * cleared away. A table fixes which names lead back to a base; the fixture tests then create
 * entries in a temporary directory, probe their locks and run remove_abandoned_temporaries over
 * them. The lock joins the two halves: a living entry holds one on its own path, and the removal
 * spares what is locked. Unlocked files are also judged by age, so tests age an entry before they
 * expect it to go, or to stay for its lock alone.
 */
#include "core/temporary_name.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/entry_lock.h"
#include "support/file_tree.h"
#include "support/temp_dir.h"

using kavel::temporary_kind;
using kavel::test::age_entry;
using kavel::test::exists;
using kavel::test::held_lock;
using kavel::test::lock_is_free;
using kavel::test::make_dirs;
using kavel::test::write_file;

namespace {

struct base_case {
    const char *name;
    const char *base;
};
// Only the last suffix is taken off, so "a.part-1-2.part-3-4" gives "a.part-1-2". Both numbers
// must be plain digits up to the end of the name: a sign, a letter or a trailing blank gives no
// base, and a number of twenty digits is refused, not wrapped round to a small one.
constexpr base_case k_bases[] = {
    {"out.zip.part-12-0", "out.zip"},
    {"3.12.6.part-1-7", "3.12.6"},
    {"a.part-1-2.part-3-4", "a.part-1-2"},
    {"versions_cache.json.part-4194304-4294967295", "versions_cache.json"},
    {".part-1-0", ""},       // no base
    {"out.zip.part-1", ""},  // no counter
    {"out.zip.part-1-", ""},
    {"out.zip.part--1", ""},
    {"out.zip.part-0-1", ""},  // no process has pid 0
    {"out.zip.part-x-1", ""},
    {"out.zip.part-1-x", ""},
    {"out.zip.part-1-2 ", ""},
    {"out.zip.part-99999999999999999999-1", ""},
    {"out.zip.part-1-99999999999999999999", ""},
    {"out.zip", ""},
};

TEST(temporary_base, is_what_stands_before_part_pid_and_counter) {
    for (const base_case &c : k_bases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kavel::temporary_base(c.name), c.base);
    }
}

class temporary_entry : public ::testing::Test {
   protected:
    kavel::test::temp_dir dir;
};

struct kind_case {
    temporary_kind kind;
    const char *what;
    bool shared;  // another process may hold it shared beside its maker
};
constexpr kind_case k_kinds[] = {
    {temporary_kind::file, "file", true},
    {temporary_kind::directory, "directory", false},
};

TEST_F(temporary_entry, is_made_under_a_fresh_name_of_its_base_and_held_while_it_lives) {
    const std::string prefix = "work.part-" + std::to_string(::getpid()) + "-";
    for (const kind_case &c : k_kinds) {
        SCOPED_TRACE(c.what);
        kavel::temporary_entry first, second;
        ASSERT_TRUE(first.create(dir.path(), "work", c.kind));
        ASSERT_TRUE(second.create(dir.path(), "work", c.kind));
        EXPECT_NE(first.path(), second.path());
        for (const kavel::temporary_entry *entry : {&first, &second}) {
            const std::string name = entry->path().substr(dir.path().size() + 1);
            // rfind with position 0 can only match at the start, so this asks whether the name
            // begins with the prefix.
            EXPECT_EQ(name.rfind(prefix, 0), 0u) << name;
            EXPECT_EQ(kavel::temporary_base(name), "work");
            struct stat status;
            ASSERT_EQ(::fstat(entry->fd(), &status), 0);
            EXPECT_EQ(S_ISDIR(status.st_mode), c.kind == temporary_kind::directory);
            EXPECT_FALSE(lock_is_free(entry->path()));
        }
        // A flock lock belongs to the open file description, so a second open conflicts with the
        // entry's own lock even within one process and can stand in for another process. The
        // shared request succeeds beside a file's lock and fails beside a directory's.
        const int other = ::open(first.path().c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(other, 0);
        EXPECT_EQ(::flock(other, LOCK_SH | LOCK_NB) == 0, c.shared);
        ::close(other);

        // Copied first, because release empties path() while the entry itself stays on disk.
        const std::string path = first.path();
        first.release();
        EXPECT_TRUE(exists(path));  // what to do with it is its owner's business
        EXPECT_TRUE(lock_is_free(path));
        EXPECT_EQ(first.path(), "");
        EXPECT_FALSE(first);
    }
}

// Another process, perhaps of another PID namespace with this one's pid,
// made the next names: they are passed over, never opened as this one's.
TEST_F(temporary_entry, passes_over_names_another_process_made) {
    for (const kind_case &c : k_kinds) {
        SCOPED_TRACE(c.what);
        // Reveals where the counter stands. If the probe is file.part-12-4, the stem is
        // "file.part-12-" and next is 5; names 5 to 9 are then taken below, and the next entry
        // must come out as 10.
        kavel::temporary_entry probe;
        ASSERT_TRUE(probe.create(dir.path(), c.what, c.kind));
        const std::string stem = probe.path().substr(0, probe.path().rfind('-') + 1);
        const unsigned next = std::stoul(probe.path().substr(stem.size())) + 1;
        std::set<std::string> theirs;
        for (unsigned n = next; n < next + 5; ++n) {
            theirs.insert(stem + std::to_string(n));
            if (c.kind == temporary_kind::file)
                write_file(stem + std::to_string(n), "theirs");
            else
                make_dirs(stem + std::to_string(n));
        }

        kavel::temporary_entry mine;
        ASSERT_TRUE(mine.create(dir.path(), c.what, c.kind));
        EXPECT_EQ(mine.path(), stem + std::to_string(next + 5));
        // A free lock shows that the names passed over were not locked on the way.
        for (const std::string &path : theirs) EXPECT_TRUE(lock_is_free(path)) << path;
    }
}

TEST_F(temporary_entry, fails_with_the_reason_when_none_can_be_made) {
    for (const kind_case &c : k_kinds) {
        SCOPED_TRACE(c.what);
        kavel::temporary_entry entry;
        // Cleared so that ENOENT can only come from create, not from an earlier call.
        errno = 0;
        EXPECT_FALSE(entry.create(dir / "missing", "work", c.kind));
        EXPECT_EQ(errno, ENOENT);
        EXPECT_FALSE(entry);
    }
    EXPECT_EQ(kavel::test::entries_of(dir.path()), std::vector<std::string>{});
}

struct leftover_case {
    const char *name;
    bool directory;
    int lock;      // 0: none, else held as a living maker or user holds it
    bool settled;  // unchanged for longer than k_settle_seconds
    bool removed;
};
// Age decides only for unlocked files: a.part-1-1 is fresh and stays, while the equally fresh
// directory a.part-1-4 goes. Any lock, shared or exclusive, keeps its entry. The last two rows are
// no temporary names, so neither age nor a free lock removes them.
constexpr leftover_case k_leftovers[] = {
    {"a.part-1-0", false, 0, true, true},
    {"a.part-1-1", false, 0, false, false},  // a maker without a lock may still write it
    {"a.part-1-2", false, LOCK_SH, true, false},
    {"a.part-1-3", false, LOCK_EX, true, false},
    {"a.part-1-4", true, 0, false, true},  // a tree is judged by its lock alone
    {"a.part-1-5", true, LOCK_EX, true, false},
    {"b.part-1-0", true, 0, true, true},
    {"b.part-1-1", false, 0, true, true},
    {"b.part-1", true, 0, true, false},
    {"b", false, 0, true, false},
};

TEST_F(temporary_entry, leftovers_go_when_no_process_holds_them) {
    // Holds the locks until the test ends, so they are still in force during the removal.
    std::vector<std::unique_ptr<held_lock>> locks;
    for (const leftover_case &c : k_leftovers) {
        if (c.directory) {
            make_dirs(dir / c.name + "/Lib/sub");
            write_file(dir / c.name + "/Lib/sub/m.py", "x");
        } else {
            write_file(dir / c.name, "x");
        }
        // Comes after the writes, which would make the entry look fresh again. The extra 60 s keep
        // it clear of the limit.
        if (c.settled) age_entry(dir / c.name, kavel::k_settle_seconds + 60);
        if (c.lock) locks.push_back(std::make_unique<held_lock>(dir / c.name, c.lock));
    }
    // An empty base stands for all of them: leftovers of both a and b go.
    kavel::remove_abandoned_temporaries(dir.path(), "");
    for (const leftover_case &c : k_leftovers) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(exists(dir / c.name), !c.removed);
    }
}

TEST_F(temporary_entry, leftovers_of_one_base_go_and_others_stay) {
    // "ab" begins with "a", so it shows that the whole base is compared and not just its start.
    for (const char *name : {"a.part-1-0", "b.part-1-0", "ab.part-1-0"}) {
        write_file(dir / name, "x");
        age_entry(dir / name, 3600);
    }
    kavel::remove_abandoned_temporaries(dir.path(), "a");
    EXPECT_EQ(kavel::test::entries_of(dir.path()),
              (std::vector<std::string>{"ab.part-1-0", "b.part-1-0"}));
}

TEST_F(temporary_entry, held_by_this_process_is_never_taken_for_a_leftover) {
    for (const kind_case &c : k_kinds) {
        SCOPED_TRACE(c.what);
        kavel::temporary_entry entry;
        ASSERT_TRUE(entry.create(dir.path(), "own", c.kind));
        // The same age let an unlocked file go in the test above, so here only the entry's own
        // lock can save it.
        age_entry(entry.path(), 3600);
        kavel::remove_abandoned_temporaries(dir.path(), "own");
        EXPECT_TRUE(exists(entry.path()));
    }
}

}  // namespace
