// Storage roots that cannot serve: a file standing where the root should be,
// a root the user may not write, and roots at the length bound (511 bytes
// are kept, longer ones cut there). Operations fail with their own messages,
// never touch what is not theirs, and a root at the bound works in full.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "catalogue/default_catalogue.h"
#include "core/c_handles.h"
#include "core/json_text.h"
#include "kavel.h"
#include "support/closed_port.h"
#include "support/env_guard.h"
#include "support/fault_child.h"
#include "support/fault_fixture.h"
#include "support/file_tree.h"
#include "support/http_server.h"
#include "support/message_format.h"
#include "support/scoped_env.h"
#include "support/storage_paths.h"
#include "support/temp_dir.h"

namespace {

using kavel::test::archive_path;
using kavel::test::current_link;
using kavel::test::exists;
using kavel::test::format;
using kavel::test::read_file;
using kavel::test::snapshot;
using kavel::test::temp_dir;
using kavel::test::write_file;
namespace fs = std::filesystem;

// Tests at or past the bound expect the library to work in the first 511 bytes of the path given,
// so this number has to match the library's own limit.
constexpr std::size_t k_root_bound = 511;

std::string built_in_list() {
    // heap_text owns the text that default_catalogue_json hands out. The return value is a
    // std::string copied from it before it is released, and a null pointer becomes "".
    const kavel::heap_text text{kavel::default_catalogue_json()};
    return text ? text.get() : "";
}

// Downloads fail at once, on 127.0.0.1.
class storage_root : public ::testing::Test {
   protected:
    void SetUp() override { kavel::test::use_closed_port_mirror(environment); }
    // Runs even when a failed ASSERT has left the test body early, so one test's library state is
    // not carried into the next.
    void TearDown() override { kavel_cleanup(); }

    kavel::test::env_guard environment;
};

// "<result> <last error>" of one call, so a table can compare both.
std::string outcome_of(int result) {
    // The call under test has already finished when this runs, since its result is the argument,
    // so the error text read here is the one in force after it. A result of -1 with "Version
    // 3.12.6 is not installed" gives "-1 Version 3.12.6 is not installed".
    return std::to_string(result) + " " + kavel_last_error();
}

TEST_F(storage_root, a_file_in_its_place_fails_every_operation_clearly_and_stays) {
    const temp_dir dir;
    const std::string root = dir / "root";
    write_file(root, "the user's file");
    // Init still answers 0 with a plain file at the root; the trouble shows only in the calls that
    // follow.
    ASSERT_EQ(kavel_init(root.c_str()), 0);

    const std::string version_dir = root + "/versions/3.12.6";
    // std::function lets the capturing lambda for create_venv share a table with the captureless
    // ones.
    struct call_case {
        const char *what;
        std::function<int()> call;
        std::string outcome;
    };
    const call_case k_calls[] = {
        {"install", [] { return kavel_install("3.12.6", nullptr, nullptr); },
         format("-1 fopen failed for %s/downloads/python-3.12.6-embed-amd64.zip", root.c_str())},
        {"enable_pip", [] { return kavel_enable_pip("3.12.6"); },
         format("-1 Version directory not found: %s", version_dir.c_str())},
        {"use", [] { return kavel_use("3.12.6"); },
         format("-1 Python version 3.12.6 is not installed at %s", version_dir.c_str())},
        {"uninstall", [] { return kavel_uninstall("3.12.6"); },
         "-1 Version 3.12.6 is not installed"},
        {"create_venv", [&] { return kavel_create_venv("3.12.6", (dir / "venv").c_str()); },
         format("-1 Python version 3.12.6 is not installed at %s", version_dir.c_str())},
    };
    for (const auto &c : k_calls) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(outcome_of(c.call()), c.outcome);
    }
    EXPECT_STREQ(kavel_list_installed_json(), "[]");
    EXPECT_STREQ(kavel_get_current_version(), "");
    // The mirror is a closed port and no cache can lie beneath a plain file, so the list has to be
    // the built-in one.
    EXPECT_EQ(kavel_list_remote_json(), built_in_list());
    // The snapshot covers the parent directory, so it shows both that the file kept its text and
    // that create_venv left no "venv" beside it.
    EXPECT_EQ(snapshot(dir.path()), (kavel::test::tree_snapshot{{"root", "the user's file"}}));
}

TEST_F(storage_root, that_the_user_may_not_write_fails_clearly_and_changes_nothing) {
    // The tree is prepared as root and then used by children that give up that right. Without root
    // there is no switching user, and the user who owns the tree could write to it.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to nobody";
    const temp_dir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);  // nobody may enter, not write
    const std::string root = dir / "root";
    kavel_init(root.c_str());
    kavel::test::make_dirs(root + "/versions/3.11.9");
    write_file(root + "/versions/3.11.9/python311._pth", "python311.zip\n#import site\n");
    // With this archive in place the install of 3.12.6 needs no download and gets as far as
    // extraction. 3.10.1 has none, so its install stops at opening the download file, before the
    // closed port matters.
    write_file(archive_path(root, "3.12.6"), kavel::test::package_zip());
    // Leaves a working "current" link, made by root, for the last child below to read and fail to
    // replace.
    ASSERT_EQ(kavel_use("3.11.9"), 0) << kavel_last_error();
    kavel_cleanup();
    // Taken once the setup is complete, so any difference at the end comes from the children.
    const auto before = snapshot(dir.path());

    struct call_case {
        const char *what;
        std::function<int()> call;
        std::string outcome;
    };
    const std::string versions = root + "/versions";
    const call_case k_calls[] = {
        {"install from the kept archive", [] { return kavel_install("3.12.6", nullptr, nullptr); },
         format("-1 Failed to extract: %s/3.12.6", versions.c_str())},
        {"install with a download", [] { return kavel_install("3.10.1", nullptr, nullptr); },
         format("-1 fopen failed for %s/downloads/python-3.10.1-embed-amd64.zip", root.c_str())},
        {"enable_pip", [] { return kavel_enable_pip("3.11.9"); },
         format("-1 Failed to write to %s/3.11.9/python311._pth", versions.c_str())},
        {"uninstall", [] { return kavel_uninstall("3.11.9"); },
         format("-1 Failed to remove directory: %s/3.11.9", versions.c_str())},
        {"create_venv", [&] { return kavel_create_venv("3.11.9", (dir / "venv").c_str()); },
         format("-1 Failed to create pyvenv.cfg in %s", (dir / "venv").c_str())},
    };
    for (const auto &c : k_calls) {
        SCOPED_TRACE(c.what);
        // Privileges are dropped in a child because the parent must stay root for the remaining
        // cases. The exit code tells only whether the drop worked (2 if not); the call's own
        // failure travels in the report, so a child whose call fails as expected still returns 0.
        kavel::test::forked_child child([&] {
            if (!kavel::test::drop_to_nobody()) return 2;
            kavel_init(root.c_str());
            kavel::test::report_to_parent(outcome_of(c.call()));
            return 0;
        });
        const auto outcome = child.wait();
        ASSERT_EQ(outcome.how, kavel::test::child_end::exited);
        ASSERT_EQ(outcome.code, 0) << "cannot drop to nobody";
        EXPECT_EQ(outcome.report, c.outcome);
    }

    // Activation cannot replace the link, and says so; reading works.
    kavel::test::forked_child child([&] {
        if (!kavel::test::drop_to_nobody()) return 2;
        kavel_init(root.c_str());
        // The report is built as three parts split by newlines: the failed activation, the current
        // version, then the remote list.
        std::string report = outcome_of(kavel_use("3.11.9"));
        report += "\n" + std::string(kavel_get_current_version());
        report += "\n" + std::string(kavel_list_remote_json());
        kavel::test::report_to_parent(report);
        return 0;
    });
    const auto outcome = child.wait();
    ASSERT_EQ(outcome.code, 0);
    // Only the start is compared, as the rest of the message is the system's reason. The next
    // check finds the other two parts by the newlines around "3.11.9".
    EXPECT_EQ(outcome.report.rfind("-1 symlink failed: ", 0), 0u) << outcome.report;
    EXPECT_NE(outcome.report.find("\n3.11.9\n" + built_in_list()), std::string::npos)
        << outcome.report;

    EXPECT_EQ(snapshot(dir.path()), before);
}

// A root of exactly len bytes beneath dir, made of components short enough
// for the file system.
std::string root_of_length(const std::string &dir, std::size_t len) {
    // Adds components of 101 bytes, slash included, until at most 150 bytes remain, then fills the
    // rest with one last component. From a dir of 20 bytes to a len of 511, four rounds reach 424,
    // and "/" with 86 letters makes 511. The subtraction is unsigned, so dir must be shorter than
    // len.
    std::string root = dir;
    while (len - root.size() > 150) root += "/" + std::string(100, 'd');
    root += "/" + std::string(len - root.size() - 1, 'r');
    return root;
}

TEST_F(storage_root, at_the_length_bound_installs_uses_and_removes_versions) {
    const std::string long_name =
        "3.12." + std::string(58, '7');  // 63 bytes, the most a name keeps
    for (const std::size_t length :
         {k_root_bound - 1, k_root_bound, k_root_bound + 1, std::size_t{700}}) {
        SCOPED_TRACE(length);
        const temp_dir dir;
        const std::string given = root_of_length(dir.path(), length);
        ASSERT_EQ(given.size(), length);
        // What the library should really use: the whole path for 510 and 511, its first 511 bytes
        // for 512 and 700.
        const std::string root = given.substr(0, std::min(length, k_root_bound));
        ASSERT_EQ(kavel_init(given.c_str()), 0);
        EXPECT_TRUE(fs::is_directory(root + "/versions"));
        // Past the bound the full path must not exist, which shows that the directories were made
        // at the cut path.
        EXPECT_EQ(exists(given), length <= k_root_bound);

        // The first name is uninstalled before the second is installed, which is why the list
        // holds exactly one row in both rounds.
        for (const std::string &name : {std::string("3.12.6"), long_name}) {
            SCOPED_TRACE(name);
            write_file(archive_path(root, name), kavel::test::package_zip());
            ASSERT_EQ(kavel_install(name.c_str(), nullptr, nullptr), 0) << kavel_last_error();
            EXPECT_EQ(read_file(root + "/versions/" + name + "/python.exe"), "MZ launcher");
            ASSERT_EQ(kavel_use(name.c_str()), 0) << kavel_last_error();
            EXPECT_EQ(kavel_get_current_version(), name);
            const auto list = kavel::json::parse(kavel_list_installed_json());
            ASSERT_EQ(list.size(), 1u);
            EXPECT_EQ(list[0]["path"], root + "/versions/" + name);
            EXPECT_EQ(list[0]["current"], true);
            ASSERT_EQ(kavel_uninstall(name.c_str()), 0) << kavel_last_error();
            EXPECT_FALSE(exists(root + "/versions/" + name));
            EXPECT_FALSE(exists(current_link(root)));
        }
        // TearDown runs once per test, not once per length, so the library is closed here before
        // the next root is given and before this directory goes.
        kavel_cleanup();
    }
}

// The root's bytes as the installed list carries them: each byte outside
// UTF-8 as "\uDCxx".
std::string escaped_root(const std::string &root) {
    std::string out;
    // The appended text is a complete JSON string; the quotes at both ends are dropped so that
    // callers can join "/versions/..." to it.
    kavel::append_json_string_of_bytes(out, root);
    return out.substr(1, out.size() - 2);
}

// What Python makes of a text of the installed list: json.loads, then
// os.fsencode of each path. "" when there is no python3 to ask.
std::string paths_as_python_reads_them(const std::string &list, const std::string &dir) {
    if (::access("/usr/bin/python3", X_OK) != 0) return "";
    const std::string file = dir + "/list.json";
    write_file(file, list);
    // The paths are written as raw bytes through sys.stdout.buffer, since they need not be valid
    // UTF-8. The file name stands unquoted in the shell command, so dir must be a plain path; the
    // test passes its temporary directory, not the odd root.
    const std::string command =
        "/usr/bin/python3 -c 'import json, os, sys; "
        "sys.stdout.buffer.write(b\"\\n\".join(os.fsencode(row[\"path\"]) "
        "for row in json.load(open(sys.argv[1], encoding=\"utf-8\"))))' " +
        file;
    std::string out;
    // If the pipe cannot be opened the result stays "", which the caller treats like a missing
    // python3 and skips the comparison.
    if (FILE *pipe = ::popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
        ::pclose(pipe);
    }
    return out;
}

// A root whose path is not UTF-8 works in full: the list names each version
// with the root's bytes escaped, and a reader decoding as Python does gets
// those bytes back.
TEST_F(storage_root, whose_path_is_not_utf8_installs_lists_uses_and_removes_versions) {
    const temp_dir dir;
    // FF and FE never occur in UTF-8, C3 A9 is a valid two-byte character, and the last C3 is a
    // sequence cut short. The valid pair must come through unescaped between the escaped bytes.
    const std::string root = dir / "r\xff\xfe-caf\xc3\xa9-\xc3";
    kavel::test::http_server server;
    server.serve(kavel::test::k_archive_url_path, kavel::test::package_zip());
    // Takes the place of the closed-port mirror from SetUp, because this test does download its
    // archive.
    const kavel::test::scoped_env mirror("KAVEL_PYTHON_MIRROR", server.origin());
    ASSERT_EQ(kavel_init_root(root.c_str(), 0), 0) << kavel_last_error();
    EXPECT_EQ(std::string(kavel_path(KAVEL_PATH_ROOT, nullptr)), root);

    ASSERT_EQ(kavel_install("3.12.6", nullptr, nullptr), 0) << kavel_last_error();
    kavel::test::expect_package_installed(root + "/versions/3.12.6");
    EXPECT_EQ(kavel_install("3.12.6", nullptr, nullptr), 0);  // installed: left as it is
    // An empty directory is enough to be listed as a version, and gives the list a second row that
    // is not current.
    kavel::test::make_dirs(root + "/versions/3.11.9");

    // A partial version is resolved to the installed 3.12.6.
    ASSERT_EQ(kavel_use("3.12"), 0) << kavel_last_error();
    EXPECT_STREQ(kavel_get_current_version(), "3.12.6");
    EXPECT_EQ(kavel::test::link_text(current_link(root)), root + "/versions/3.12.6");
    const std::string listed = kavel_list_installed_json();
    const std::string escaped = escaped_root(root);
    EXPECT_EQ(listed, R"([{"version":"3.12.6","current":true,"path":")" + escaped +
                          R"(/versions/3.12.6"},{"version":"3.11.9","current":false,"path":")" +
                          escaped + R"(/versions/3.11.9"}])");
    // The expected list above was built with append_json_string_of_bytes, so a wrong escape there
    // could agree with itself. This literal pins the exact form.
    EXPECT_NE(escaped.find("\\uDCFF\\uDCFE-caf\xc3\xa9-\\uDCC3"), std::string::npos) << escaped;
    const std::string python = paths_as_python_reads_them(listed, dir.path());
    if (!python.empty()) {
        EXPECT_EQ(python, root + "/versions/3.12.6\n" + root + "/versions/3.11.9");
    }
    ASSERT_EQ(kavel_use("latest"), 0) << kavel_last_error();
    EXPECT_STREQ(kavel_get_current_version(), "3.12.6");

    ASSERT_EQ(kavel_uninstall("3.12.6"), 0) << kavel_last_error();
    EXPECT_FALSE(exists(root + "/versions/3.12.6"));
    EXPECT_FALSE(exists(current_link(root)));
    // Removing the current version does not make the remaining one current.
    EXPECT_EQ(
        std::string(kavel_list_installed_json()),
        R"([{"version":"3.11.9","current":false,"path":")" + escaped + R"(/versions/3.11.9"}])");

    // The kept archive of the version gone is cleaned, and its path reported
    // escaped in the same way.
    const std::string report = kavel_clean_json(0);
    // The archive is the one downloaded by the install above; uninstalling removed the version's
    // directory but left this file for the clean to find.
    EXPECT_NE(report.find("{\"path\":\"" + escaped + "/downloads/python-3.12.6-embed-amd64.zip\""),
              std::string::npos)
        << report;
    EXPECT_FALSE(exists(archive_path(root, "3.12.6")));
}

}  // namespace
