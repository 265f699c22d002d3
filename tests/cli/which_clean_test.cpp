// kavel which and kavel clean.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <set>

#include "cli/support/cli_fixture.h"
#include "support/fault_child.h"
#include "support/file_tree.h"

namespace kavel::test {
namespace {

using cli_which = cli_fixture;

TEST_F(cli_which, prints_the_interpreter_of_the_active_or_the_given_version) {
    // 3.12.10 is newer than 3.12.6 by number but sorts before it as text, so the prefix 3.12 shows
    // which comparison is used.
    for (const char *v : {"3.12.6", "3.12.10", "3.11.9"}) {
        fake_install(v);
        write_file(version_dir(v) + "/python.exe", "MZ");
    }
    make_active("3.11.9");
    struct which_case {
        std::vector<std::string> args;
        const char *version;
    };
    // No argument means the active version, a prefix means the newest match, and a leading "v" is
    // dropped from an exact version.
    const which_case cases[] = {
        {{"which"}, "3.11.9"},
        {{"which", "3.12"}, "3.12.10"},
        {{"which", "v3.12.6"}, "3.12.6"},
    };
    for (const which_case &c : cases) {
        SCOPED_TRACE(c.version);
        cli_result result = kavel(c.args);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.out, version_dir(c.version) + "/python.exe\n");
        EXPECT_EQ(result.err, "");
    }
    // A native interpreter is the one the library would run.
    write_file(version_dir("3.11.9") + "/python", "#!/bin/sh\n");
    // 3.11.9 now holds both names, and python is preferred to the python.exe printed while that
    // was alone.
    EXPECT_EQ(kavel({"which"}).out, version_dir("3.11.9") + "/python\n");
}

TEST_F(cli_which, exits_1_when_there_is_none) {
    // One bare install that is never made active serves all three rows: nothing active, a version
    // that is absent, and a version that is present but has no interpreter in its directory.
    fake_install("3.12.6");
    struct none_case {
        std::vector<std::string> args;
        std::string err;
    };
    const none_case cases[] = {
        {{"which"},
         "kavel which: no version is active; choose one with: " + kavel_line("use VERSION") + "\n"},
        {{"which", "3.9"},
         "kavel which: Python version 3.9 is not installed\nInstall it with: " +
             kavel_line("install 3.9") + "\n"},
        {{"which", "3.12.6"},
         "kavel which: no interpreter in " + version_dir("3.12.6") +
             " (looked for python and python.exe)\n"},
    };
    for (const none_case &c : cases) {
        SCOPED_TRACE(c.err);
        cli_result result = kavel(c.args);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err);
    }
}

// Fills the downloads directory with files of a chosen name, size and age, the things besides
// locks and installed versions that decide what clean removes and reports.
class cli_clean : public cli_fixture {
   protected:
    std::string download(const std::string &name) const { return root() + "/downloads/" + name; }
    // Files are an hour old unless a test says otherwise, because clean spares a partial download
    // written just now.
    void put_download(const std::string &name, std::size_t size, std::time_t age = 3600) const {
        make_dirs(root() + "/downloads");
        write_file(download(name), std::string(size, 'z'));
        // The times are set after the write, which would otherwise leave the file looking new. A
        // failed ASSERT ends this helper but not the test that called it.
        const timespec times[2] = {{std::time(nullptr) - age, 0}, {std::time(nullptr) - age, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, download(name).c_str(), times, 0), 0);
    }
};

TEST_F(cli_clean, removes_archives_of_versions_not_installed_and_leftover_files) {
    fake_install("3.12.6");
    put_download("python-3.12.6-embed-amd64.zip", 2 * 1048576);
    put_download("python-3.12.6-embed-amd64.zip.sha256", 100);
    put_download("python-3.11.9-embed-amd64.zip", 1048576);
    put_download("python-3.11.9-embed-amd64.zip.sha256", 100);
    put_download("python-3.12.6-embed-amd64.zip.part-99999999-1", 2048);
    // Age 0 is what saves this file: 3.13.0 is not installed and no process holds a lock on it.
    put_download("python-3.13.0-embed-amd64.zip.part-1-1", 4096, 0);  // just written

    cli_result result = kavel({"clean"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const std::vector<std::string> lines = lines_of(result.out);
    // Three removals and the closing total.
    ASSERT_EQ(lines.size(), 4u) << result.out;
    // Archives first, then what belongs to them, then the rest.
    std::set<std::string> removed(lines.begin(), lines.end() - 1);
    // Compared as a set, so the order of the three removals is not checked here.
    EXPECT_EQ(
        removed,
        (std::set<std::string>{
            "Removed " + download("python-3.11.9-embed-amd64.zip") + " (1.0 MiB)",
            "Removed " + download("python-3.11.9-embed-amd64.zip.sha256") + " (100 bytes)",
            "Removed " + download("python-3.12.6-embed-amd64.zip.part-99999999-1") + " (2.0 KiB)",
        }));
    // 1048576 + 100 + 2048 bytes is 1050724, which rounds to 1.0 MiB.
    EXPECT_EQ(lines.back(), "Freed 1.0 MiB");
    EXPECT_EQ(entries_of(root() + "/downloads"),
              (std::vector<std::string>{"python-3.12.6-embed-amd64.zip",
                                        "python-3.12.6-embed-amd64.zip.sha256",
                                        "python-3.13.0-embed-amd64.zip.part-1-1"}));

    // A second run finds nothing more to do, and that counts as success.
    cli_result again = kavel({"clean"});
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_EQ(again.out, "Nothing to remove\n");
}

TEST_F(cli_clean, all_removes_every_kept_archive) {
    fake_install("3.12.6");
    put_download("python-3.12.6-embed-amd64.zip", 3 * 1048576);
    put_download("python-3.12.6-embed-amd64.zip.sha256", 100);
    // Without --all the archive of an installed version and its checksum file would stay, as in
    // the test above.
    cli_result result = kavel({"clean", "--all"});
    EXPECT_EQ(result.exit_code, 0);
    // Compared as one string, so here the order counts: the archive comes before its checksum
    // file. The extra 100 bytes vanish in the rounding of the total.
    EXPECT_EQ(result.out, "Removed " + download("python-3.12.6-embed-amd64.zip") +
                              " (3.0 MiB)\nRemoved " +
                              download("python-3.12.6-embed-amd64.zip.sha256") +
                              " (100 bytes)\nFreed 3.0 MiB\n");
    EXPECT_EQ(entries_of(root() + "/downloads"), std::vector<std::string>{});
    EXPECT_TRUE(exists(version_dir("3.12.6")));
}

// In use is what a kavel process holds a lock on: the archive an install
// reads, the download it writes.
TEST_F(cli_clean, never_removes_a_file_another_process_holds) {
    // Both files are an hour old and 3.11.9 is not installed, so nothing but the locks can keep
    // them.
    put_download("python-3.11.9-embed-amd64.zip", 1000);
    put_download("python-3.11.9-embed-amd64.zip.part-1-1", 1000);
    const std::string archive = download("python-3.11.9-embed-amd64.zip");
    const std::string part = download("python-3.11.9-embed-amd64.zip.part-1-1");
    // The pipe tells the test when the locks are held; otherwise clean might run before the child
    // has taken them.
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    forked_child holder([&] {
        const int a = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
        const int b = ::open(part.c_str(), O_RDWR | O_CLOEXEC);
        // A reader's shared lock on the archive and a writer's exclusive lock on the partial
        // download; either kind must stop the removal.
        const bool held = a >= 0 && b >= 0 && ::flock(a, LOCK_SH) == 0 && ::flock(b, LOCK_EX) == 0;
        const char byte = held ? 'y' : 'n';
        // After reporting, the child sleeps with both descriptors open, since closing them would
        // drop the locks.
        if (::write(ready[1], &byte, 1) != 1) return 1;
        ::pause();
        return 0;
    });
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');

    cli_result result = kavel({"clean", "--all"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "Nothing to remove\n");
    EXPECT_TRUE(exists(archive));
    EXPECT_TRUE(exists(part));
    holder.kill(SIGKILL);
    // The kernel releases the locks when the killed child's descriptors close, so the next clean
    // must not start before the child has ended.
    holder.wait();
    ::close(ready[0]);
    ::close(ready[1]);

    // Two removals and the total: the same files go once nobody holds them.
    EXPECT_EQ(lines_of(kavel({"clean", "--all"}).out).size(), 3u);
    EXPECT_EQ(entries_of(root() + "/downloads"), std::vector<std::string>{});
}

}  // namespace
}  // namespace kavel::test
