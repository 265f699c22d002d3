// kavel_clean_json: what it removes, what it leaves, and its report.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "core/json_text.h"
#include "kavel.h"
#include "support/entry_lock.h"
#include "support/fault_child.h"
#include "support/file_tree.h"
#include "support/storage_fixture.h"

namespace {

using kavel::test::age_entry;
using kavel::test::entries_of;
using kavel::test::exists;
using kavel::test::held_lock;
using kavel::test::make_dirs;
using kavel::test::read_file;
using kavel::test::write_file;

constexpr std::time_t k_settled = 3600;  // well past the settle time of a lock-free file
constexpr std::time_t k_fresh = 0;

struct removal {
    std::string path;
    unsigned long long bytes;
};
struct failure {
    std::string path;
    std::string reason;
};

// Builds the text that a clean is expected to return. Tests compare it as a string, so the order
// of the vectors counts: the right removals in another order fail.
std::string report(const std::vector<removal> &removed, const std::vector<failure> &failed = {}) {
    kavel::json document = kavel::json::object();
    document["removed"] = kavel::json::array();
    document["failed"] = kavel::json::array();
    // The total is summed from the rows, so a test states its sizes once: 3000 and 100 give a
    // bytes_freed of 3100.
    unsigned long long freed = 0;
    for (const removal &r : removed) {
        document["removed"].push_back({{"path", r.path}, {"bytes", r.bytes}});
        freed += r.bytes;
    }
    for (const failure &f : failed)
        document["failed"].push_back({{"path", f.path}, {"reason", f.reason}});
    document["bytes_freed"] = freed;
    return kavel::json_to_text(document);
}

// What a table row puts in the storage tree: a file of size bytes, aged,
// perhaps locked as a kavel process holds what it uses or writes.
struct entry_case {
    std::string name;
    std::size_t bytes;
    std::time_t age;
    int lock;  // 0: none
    bool removed;
};

// put() builds a directory from a table, and expect_kept() checks it against the same table after
// the clean.
class clean : public kavel::test::storage_fixture {
   protected:
    std::string download(const std::string &name) const { return downloads_dir() + "/" + name; }
    std::string staging(const std::string &name) const { return root() + "/staging/" + name; }

    // Writes each row beneath dir; the locks are held until the fixture goes.
    void put(const std::string &dir, const std::vector<entry_case> &rows) {
        make_dirs(dir);
        for (const entry_case &row : rows) {
            const std::string path = dir + "/" + row.name;
            write_file(path, std::string(row.bytes, 'z'));
            // Writing renews a file's times, so the age is set afterwards.
            age_entry(path, row.age);
            // flock locks belong to an open file, not to a process, so one held here can stop a
            // clean that runs in this same process.
            if (row.lock) locks_.push_back(std::make_unique<held_lock>(path, row.lock));
        }
    }
    // Checks both ways: a row marked removed must be gone, and one not marked must still be there.
    void expect_kept(const std::string &dir, const std::vector<entry_case> &rows) const {
        for (const entry_case &row : rows) {
            SCOPED_TRACE(row.name);
            EXPECT_EQ(exists(dir + "/" + row.name), !row.removed);
        }
    }

   private:
    std::vector<std::unique_ptr<held_lock>> locks_;
};

TEST_F(clean, with_nothing_left_behind_reports_nothing) {
    // The text is spelled out here, not built by report(), which pins the key order and the lack
    // of spaces independently of that helper.
    EXPECT_STREQ(kavel_clean_json(0), "{\"removed\":[],\"failed\":[],\"bytes_freed\":0}");
    EXPECT_STREQ(kavel_last_error(), "");
}

TEST_F(clean,
       removes_archives_of_versions_gone_then_their_bundles_and_records_then_settled_leftovers) {
    install_dir("3.12.6");
    // Age matters for the partial files, notes.txt and versions.tmp, but not for archives: 3.11.9
    // goes though fresh. The .sha256 of 3.13.0 is unlocked and its version is not installed, yet
    // it stays because its locked archive does. Being installed does not keep the 3.12.6 partial
    // file.
    const std::vector<entry_case> rows = {
        {"python-3.12.6-embed-amd64.zip", 2000, k_settled, 0, false},  // installed
        {"python-3.12.6-embed-amd64.zip.sha256", 100, k_settled, 0, false},
        {"python-3.12.6-embed-amd64.zip.sigstore", 5000, k_settled, 0, false},
        {"python-3.11.9-embed-amd64.zip", 1000, k_fresh, 0, true},
        {"python-3.11.9-embed-amd64.zip.sha256", 90, k_fresh, 0, true},
        {"python-3.11.9-embed-amd64.zip.sigstore", 4000, k_fresh, 0, true},
        {"python-3.10.0-embed-amd64.zip.sha256", 80, k_fresh, 0, true},      // no archive
        {"python-3.13.0-embed-amd64.zip", 3000, k_settled, LOCK_SH, false},  // an install reads it
        {"python-3.13.0-embed-amd64.zip.sha256", 70, k_settled, 0, false},
        {"python-3.12.6-embed-amd64.zip.part-99999999-1", 2048, k_settled, 0, true},
        {"python-3.13.1-embed-amd64.zip.part-1-1", 4096, k_fresh, 0, false},
        {"python-3.13.1-embed-amd64.zip.part-1-2", 512, k_settled, LOCK_SH, false},  // downloading
        {"notes.txt", 10, k_settled, 0, true},
        {"versions.tmp", 20, k_fresh, 0, false},
    };
    put(downloads_dir(), rows);
    make_dirs(download("python-3.9.0-embed-amd64.zip"));  // directories are nobody's leftovers
    make_dirs(root() + "/elsewhere");
    write_file(root() + "/elsewhere/python-3.8.0-embed-amd64.zip", "linked");
    ASSERT_EQ(::symlink((root() + "/elsewhere/python-3.8.0-embed-amd64.zip").c_str(),
                        download("python-3.8.0-embed-amd64.zip").c_str()),
              0);
    // The name is that of a partial download, but this is no regular file. A blocking open for
    // reading would wait here for a writer and hang the test.
    ASSERT_EQ(::mkfifo(download("fifo.part-1-0").c_str(), 0600), 0);

    // The order shows three groups, each sorted by path: archives, then records and bundles
    // without an archive, then leftovers. So the 3.10.0 record comes after the 3.11.9 archive, and
    // notes.txt after both. The total is 1000 + 80 + 90 + 4000 + 10 + 2048 = 7228.
    EXPECT_EQ(kavel_clean_json(0),
              report({{download("python-3.11.9-embed-amd64.zip"), 1000},
                      {download("python-3.10.0-embed-amd64.zip.sha256"), 80},
                      {download("python-3.11.9-embed-amd64.zip.sha256"), 90},
                      {download("python-3.11.9-embed-amd64.zip.sigstore"), 4000},
                      {download("notes.txt"), 10},
                      {download("python-3.12.6-embed-amd64.zip.part-99999999-1"), 2048}}));
    expect_kept(downloads_dir(), rows);
    EXPECT_TRUE(exists(download("python-3.9.0-embed-amd64.zip")));
    EXPECT_TRUE(exists(download("python-3.8.0-embed-amd64.zip")));
    EXPECT_EQ(read_file(root() + "/elsewhere/python-3.8.0-embed-amd64.zip"), "linked");
    EXPECT_TRUE(exists(download("fifo.part-1-0")));
    EXPECT_TRUE(exists(version_dir("3.12.6")));

    // A second clean finds nothing more: what the first one removed must not make something else
    // removable.
    EXPECT_EQ(kavel_clean_json(0), report({}));
}

TEST_F(clean, all_archives_removes_every_kept_archive_but_one_in_use) {
    install_dir("3.12.6");
    install_dir("3.13.0");
    // Both versions are installed and the files are fresh, so it is the flag that accounts for the
    // removals. The lock on the 3.13.0 archive also spares its unlocked record.
    const std::vector<entry_case> rows = {
        {"python-3.12.6-embed-amd64.zip", 3000, k_fresh, 0, true},
        {"python-3.12.6-embed-amd64.zip.sha256", 100, k_fresh, 0, true},
        {"python-3.13.0-embed-amd64.zip", 4000, k_fresh, LOCK_SH, false},
        {"python-3.13.0-embed-amd64.zip.sha256", 100, k_fresh, 0, false},
    };
    put(downloads_dir(), rows);
    EXPECT_EQ(kavel_clean_json(KAVEL_CLEAN_ALL_ARCHIVES),
              report({{download("python-3.12.6-embed-amd64.zip"), 3000},
                      {download("python-3.12.6-embed-amd64.zip.sha256"), 100}}));
    expect_kept(downloads_dir(), rows);
    EXPECT_TRUE(exists(version_dir("3.12.6")));
}

// A staged tree is judged by its lock alone, whatever pid its name holds:
// processes of other PID namespaces have pids of their own.
TEST_F(clean, removes_staged_trees_and_release_list_files_that_no_process_holds) {
    make_dirs(staging("3.12.6.part-1-0/Lib"));
    write_file(staging("3.12.6.part-1-0/python.exe"), std::string(300, 'x'));
    write_file(staging("3.12.6.part-1-0/Lib/os.py"), std::string(45, 'x'));
    // This pid is alive, but nobody holds a lock on the tree, so it goes; being empty, it counts 0
    // bytes.
    make_dirs(staging("3.12.6.part-" + std::to_string(::getpid()) + "-4"));
    make_dirs(staging("3.11.9.part-1-0"));
    const held_lock installing{staging("3.11.9.part-1-0"), LOCK_EX};
    make_dirs(staging("notes"));
    make_dirs(root() + "/outside");
    write_file(root() + "/outside/keep.txt", "keep");
    // A link with a staged tree's name stays, and the clean must not follow it into outside.
    ASSERT_EQ(::symlink((root() + "/outside").c_str(), staging("3.10.0.part-1-0").c_str()), 0);

    // Here the name decides first: partial files not named after the release list stay however
    // old, and so does versions_cache.json itself. Of the partial files of versions_cache.json,
    // one is settled, one too fresh and one locked.
    const std::vector<entry_case> root_rows = {
        {"versions_cache.tmp", 900, k_settled, 0, true},
        {"versions_cache.json.part-7-0", 40, k_settled, 0, true},
        {"versions_cache.json.part-7-1", 40, k_fresh, 0, false},
        {"versions_cache.json.part-7-2", 40, k_settled, LOCK_SH, false},
        {"versions_cache-0123456789abcdef.json.part-8-0", 30, k_settled, 0, true},
        {"versions_cache.tmp.part-9-0", 20, k_settled, 0, true},
        {"versions_cache.json", 50, k_settled, 0, false},
        {"current.part-1-0", 10, k_settled, 0, false},
        {"notes.part-1-0", 10, k_settled, 0, false},
    };
    put(root(), root_rows);

    // Staged trees come first, 345 being 300 + 45 from the nested files. The partial files follow
    // in byte order, where '-' sorts before '.', and versions_cache.tmp comes last, so it is not
    // sorted in with them.
    EXPECT_EQ(kavel_clean_json(0),
              report({{staging("3.12.6.part-1-0"), 345},
                      {staging("3.12.6.part-" + std::to_string(::getpid()) + "-4"), 0},
                      {root() + "/versions_cache-0123456789abcdef.json.part-8-0", 30},
                      {root() + "/versions_cache.json.part-7-0", 40},
                      {root() + "/versions_cache.tmp.part-9-0", 20},
                      {root() + "/versions_cache.tmp", 900}}));
    expect_kept(root(), root_rows);
    EXPECT_EQ(entries_of(root() + "/staging"),
              (std::vector<std::string>{"3.10.0.part-1-0", "3.11.9.part-1-0", "notes"}));
    EXPECT_EQ(read_file(root() + "/outside/keep.txt"), "keep");

    // A release index download that was just written may be about to be read.
    write_file(root() + "/versions_cache.tmp", "[]");
    EXPECT_EQ(kavel_clean_json(0), report({}));
    EXPECT_TRUE(exists(root() + "/versions_cache.tmp"));
}

TEST_F(clean, fails_with_the_reason_when_the_downloads_cannot_be_read) {
    struct unreadable_case {
        const char *what;
        bool file_in_the_way;
        const char *reason;
    };
    const unreadable_case cases[] = {
        {"a file in its place", true, "Not a directory"},
        {"missing", false, "No such file or directory"},
    };
    // A removable tree that is still there after each failure shows that the downloads are read
    // before anything is removed.
    make_dirs(staging("3.12.6.part-1-0"));
    for (const unreadable_case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(::rmdir(downloads_dir().c_str()), 0);
        if (c.file_in_the_way) write_file(downloads_dir(), "x");
        EXPECT_STREQ(kavel_clean_json(0), "null");
        EXPECT_LAST_ERROR("Cannot read %s: %s", downloads_dir().c_str(), c.reason);
        EXPECT_EQ(kavel_last_error_category(), KAVEL_ERROR_FILE_SYSTEM);
        EXPECT_STREQ(kavel_last_error_cause(), c.reason);
        EXPECT_TRUE(exists(staging("3.12.6.part-1-0")));  // nothing removed
        ::unlink(downloads_dir().c_str());
        // Puts the directory back for the next row's rmdir. In the missing row the unlink before
        // this has nothing to remove, so its result is not checked.
        make_dirs(downloads_dir());
    }
}

// Removal refused by the system: each entry is reported with its reason,
// and the rest goes on.
TEST_F(clean, reports_what_it_may_not_remove) {
    // The child runs as another user, who must be able to pass through root to reach the
    // downloads.
    ASSERT_EQ(::chmod(root().c_str(), 0755), 0);
    const std::vector<entry_case> rows = {
        {"python-3.11.9-embed-amd64.zip", 100, k_fresh, 0, false},
        {"python-3.11.9-embed-amd64.zip.part-1-0", 50, k_settled, 0, false},
    };
    put(downloads_dir(), rows);
    make_dirs(staging("3.12.6.part-1-0"));
    // The other user cannot even list staging, so the directory itself is reported as one failure,
    // not the tree inside it.
    ASSERT_EQ(::chmod((root() + "/staging").c_str(), 0700), 0);
    // A change of user in this process would carry over to later tests, so it happens in a fork.
    // The child sends its report to the parent, where the expectations are checked.
    kavel::test::forked_child child([&] {
        if (!kavel::test::drop_to_nobody()) return 2;
        kavel_init(root().c_str());
        kavel::test::report_to_parent(kavel_clean_json(0));
        return 0;
    });
    const auto outcome = child.wait();
    ASSERT_EQ(outcome.how, kavel::test::child_end::exited);
    ASSERT_EQ(outcome.code, 0);
    EXPECT_EQ(outcome.report,
              report({}, {{download("python-3.11.9-embed-amd64.zip"), "Permission denied"},
                          {download("python-3.11.9-embed-amd64.zip.part-1-0"), "Permission denied"},
                          {root() + "/staging", "Permission denied"}}));
    expect_kept(downloads_dir(), rows);
}

TEST_F(clean, other_flag_bits_are_ignored) {
    install_dir("3.12.6");
    put(downloads_dir(), {{"python-3.12.6-embed-amd64.zip", 10, k_fresh, 0, false}});
    EXPECT_EQ(kavel_clean_json(2), report({}));
    EXPECT_EQ(kavel_clean_json(~KAVEL_CLEAN_ALL_ARCHIVES), report({}));
    // 3 is the flag's bit plus the ignored 2. This call comes last because it removes the archive
    // that the two before it must leave.
    EXPECT_EQ(kavel_clean_json(3), report({{download("python-3.12.6-embed-amd64.zip"), 10}}));
}

}  // namespace
