// kavel_create_venv: which version and target it takes, what it refuses, and
// the minimal environment it writes when no interpreter makes one.
#include "project/venv.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <iostream>
#include <string>

#include "core/fs.h"
#include "core/state.h"
#include "kavel.h"
#include "project/venv_fixture.h"
#include "support/fault_child.h"
#include "support/file_tree.h"
#include "support/message_format.h"
#include "support/temp_dir.h"

using kavel::test::config_text;
using kavel::test::exists;
using kavel::test::format;
using kavel::test::make_dirs;
using kavel::test::path_of_length;
using kavel::test::read_file;
using kavel::test::temp_dir;
using kavel::test::write_file;
using namespace kavel::test::interpreters;

namespace {

// Targets such as "env" are passed relative and then looked for beneath work, so these tests rely
// on work being the current directory.
class venv : public kavel::test::venv_fixture {};

// One row describes what a version directory holds before the call and which interpreter path the
// written pyvenv.cfg must then name.
struct fallback_case {
    const char *name;
    const char *python;      // content of "python"; null: absent, "" : a directory
    const char *python_exe;  // content of "python.exe"; null: absent
    // Read only when python_exe is set; the rows without that file carry 0.
    mode_t python_exe_mode;
    const char *chosen;  // the interpreter named in pyvenv.cfg
};

// The chosen column shows the order of preference. A regular file "python" is named even when
// running it fails, while a directory of that name is passed over for "python.exe". That name is
// also the last resort when neither file exists.
constexpr fallback_case k_fallbacks[] = {
    {"python exits 1", k_exits_1, nullptr, 0, "python"},
    {"python killed by a signal", k_killed, nullptr, 0, "python"},
    {"python writes its own config and fails", k_writes_config_and_fails, nullptr, 0, "python"},
    {"python.exe not executable", "", k_recorder, 0644, "python.exe"},
    {"python.exe without an interpreter line", nullptr, k_shell_text, 0755, "python.exe"},
    {"neither file", nullptr, nullptr, 0, "python.exe"},
};

// Each row gets a storage root of its own, so no file from an earlier row can influence which
// interpreter is chosen.
TEST_F(venv, failed_or_missing_interpreter_gets_the_minimal_env) {
    for (const fallback_case &c : k_fallbacks) {
        SCOPED_TRACE(c.name);
        temp_dir root;
        kavel_init(root.path().c_str());
        // Planted so that the last check can tell that a call which succeeds through the fallback
        // leaves the previous error untouched, although the interpreter it tried may have failed.
        kavel::set_error(kavel::error_category::internal, "earlier failure");
        const std::string home = root / "versions/3.12.6";
        make_dirs(home);
        // The null test has to come first, because python[0] is read next. An empty string makes a
        // directory here, and the following line then skips it.
        if (c.python && c.python[0] == '\0') make_dirs(home + "/python");
        if (c.python && c.python[0] != '\0') put_program(home + "/python", c.python);
        if (c.python_exe) put_program(home + "/python.exe", c.python_exe, c.python_exe_mode);
        const std::string target = root / "env";
        make_dirs(target);
        // If the new configuration were written over this without truncating, the leftover x
        // characters would follow it and the exact comparison below would fail.
        write_file(target + "/pyvenv.cfg", std::string(4096, 'x'));  // stale, longer

        EXPECT_EQ(kavel_create_venv("3.12.6", target.c_str()), 0);

        EXPECT_EQ(read_file(target + "/pyvenv.cfg"),
                  config_text(home, "3.12.6", home + "/" + c.chosen, target));
        EXPECT_TRUE(kavel::is_directory((target + "/bin").c_str()));
        // The row with mode 0644 uses a program that would leave a record, so its absence shows
        // that a file without execute permission was not run.
        EXPECT_FALSE(exists(record_path()));  // nothing ran that could record
        EXPECT_FALSE(exists(work / "injected"));
        EXPECT_STREQ(kavel_last_error(), "earlier failure");
    }
}

TEST_F(venv, no_version_means_the_active_one) {
    install("3.12.6");
    // The link makes 3.12.6 the active version, which is what both a null and an empty version
    // argument must resolve to.
    ASSERT_EQ(::symlink(version_dir("3.12.6").c_str(), current_link().c_str()), 0);
    // The cast gives both list elements the type const char *; a bare nullptr next to "" would
    // leave the loop's list without a common type.
    for (const char *version : {static_cast<const char *>(nullptr), ""}) {
        SCOPED_TRACE(version ? "empty" : "null");
        const std::string target = work / (version ? "empty" : "null");
        EXPECT_EQ(kavel_create_venv(version, target.c_str()), 0);
        // The version directory has no interpreter, so the configuration names the last resort,
        // python.exe.
        EXPECT_EQ(read_file(target + "/pyvenv.cfg"),
                  expected_config("3.12.6", version_dir("3.12.6") + "/python.exe", target));
    }
}

// One version is installed but no "current" link is made: being the sole installed version does
// not make it the active one.
TEST_F(venv, no_version_and_none_active_fails) {
    install("3.12.6");
    for (const char *version : {static_cast<const char *>(nullptr), ""}) {
        SCOPED_TRACE(version ? "empty" : "null");
        EXPECT_EQ(kavel_create_venv(version, "env"), -1);
        EXPECT_LAST_ERROR("No active Python version specified or found");
        EXPECT_FALSE(exists(work / "env"));
    }
}

TEST_F(venv, empty_target_fails) {
    install("3.12.6");
    EXPECT_EQ(kavel_create_venv("3.12.6", nullptr), -1);
    EXPECT_LAST_ERROR("target_dir cannot be empty");
    kavel_init(root().c_str());
    EXPECT_EQ(kavel_create_venv("3.12.6", ""), -1);
    EXPECT_LAST_ERROR("target_dir cannot be empty");
}

// Surrounding white space and a leading v are dropped, so " v3.12.6\n" becomes "3.12.6". What
// remains must equal the directory name: "3.12" does not pick 3.12.6 as a prefix would.
TEST_F(venv, version_is_normalised_then_matched_exactly) {
    install("3.12.6");
    EXPECT_EQ(kavel_create_venv(" v3.12.6\n", "env"), 0);
    EXPECT_EQ(read_file(work / "env/pyvenv.cfg"),
              expected_config("3.12.6", version_dir("3.12.6") + "/python.exe", "env"));

    EXPECT_EQ(kavel_create_venv("3.12", "other"), -1);
    EXPECT_LAST_ERROR("Python version %s is not installed at %s", "3.12",
                      version_dir("3.12").c_str());
    EXPECT_FALSE(exists(work / "other"));
}

struct refused_case {
    const char *version;     // as passed; null: take the active one
    const char *name;        // after normalisation
    const char *make_entry;  // made beneath versions so the path exists, or null
};

// "." and ".." name directories that exist already, so a plain existence check would let them
// through. The names with a slash or backslash get their entry made first for the same reason.
constexpr refused_case k_refused[] = {
    {"   ", "", nullptr},
    {"v", "", nullptr},
    {"v  ", "", nullptr},
    {".", ".", nullptr},
    {"..", "..", nullptr},
    {"a/b", "a/b", "a/b"},
    {"3.12\\6", "3.12\\6", "3.12\\6"},
    {nullptr, "..", nullptr},
};

TEST_F(venv, unusable_names_are_refused_before_anything_is_created) {
    // The active name is the last component of the link text, here "..".
    ASSERT_EQ(::symlink((versions_dir() + "/..").c_str(), current_link().c_str()), 0);
    for (const refused_case &c : k_refused) {
        SCOPED_TRACE(c.version ? c.version : "(active)");
        // With the path present, the refusal can only come from the form of the name and not from
        // a missing directory.
        if (c.make_entry) make_dirs(version_dir(c.make_entry));
        EXPECT_EQ(kavel_create_venv(c.version, "env"), -1);
        // The message quotes the normalised name, so "v" is reported as an empty name.
        EXPECT_LAST_ERROR("Python version %s is not installed at %s", c.name,
                          version_dir(c.name).c_str());
        EXPECT_FALSE(exists(work / "env"));
    }
}

// Both routes to the minimal environment, after a failing child and with no child at all, must end
// in the same error when the target cannot be made.
TEST_F(venv, target_below_a_regular_file_fails) {
    write_file(work / "file", "not a directory");
    const std::string with_child = install("3.12.6");
    put_program(with_child + "/python", k_recorder_failing);
    install("3.11.9");  // no interpreter: no child
    for (const char *version : {"3.12.6", "3.11.9"}) {
        SCOPED_TRACE(version);
        EXPECT_EQ(kavel_create_venv(version, "file/env"), -1);
        EXPECT_LAST_ERROR("Failed to create pyvenv.cfg in %s", "file/env");
    }
    EXPECT_TRUE(exists(record_path()));  // the child ran first
}

TEST_F(venv, long_target_keeps_bin_and_config_inside_it) {
    const std::string home = install("3.12.6");
    put_program(home + "/python", k_recorder_failing);
    // The longer length sits just below the 2047 limit: adding "/bin" gives 2049 characters, so a
    // path cut at 2047 would end in "/b".
    for (const std::size_t length : {std::size_t{1101}, std::size_t{2045}}) {
        SCOPED_TRACE(length);
        temp_dir base;
        // The first 1000 characters name an existing ancestor of the target.
        const std::string ancestor = path_of_length(base.path(), 1000);
        const std::string target = path_of_length(ancestor, length);
        ASSERT_EQ(ancestor.size(), 1000u);
        ASSERT_EQ(target.size(), length);

        EXPECT_EQ(kavel_create_venv("3.12.6", target.c_str()), 0);

        // The record holds the argument count and then one argument per line: -I, -m, venv and the
        // whole target make 4.
        EXPECT_EQ(read_file(record_path()), "4\n-I\n-m\nvenv\n" + target + "\n");
        EXPECT_EQ(read_file(target + "/pyvenv.cfg"),
                  expected_config("3.12.6", home + "/python", target));
        EXPECT_TRUE(kavel::is_directory((target + "/bin").c_str()));
        // A path shortened back to the ancestor would leave its files here, where the directory
        // exists and writing would succeed.
        EXPECT_FALSE(exists(ancestor + "/pyvenv.cfg"));
        EXPECT_FALSE(exists(ancestor + "/bin"));
        EXPECT_FALSE(exists(target + "/b"));
        EXPECT_FALSE(exists(target + "/bi"));
    }
}

TEST_F(venv, unusable_targets_are_refused_before_anything_is_created) {
    const std::string home = install("3.12.6");
    put_program(home + "/python", k_recorder);
    const std::string k_2047 = path_of_length(work.path(), 2047);
    struct target_case {
        std::string target;
        const char *message;
        // For the overlong targets this is the path cut to 2047 bytes, and for "env" followed by a
        // line break the part before the break: the places a shortened target would have landed.
        std::string made;  // a path that must not exist afterwards
    };
    const target_case k_targets[] = {
        {k_2047 + "x", "target_dir is too long: %s", k_2047},
        {path_of_length(work.path(), 2100), "target_dir is too long: %s",
         path_of_length(work.path(), 2100).substr(0, 2047)},
        {"env\nhome = /tmp/elsewhere", "target_dir contains a line break: %s", work / "env"},
        {"env\r", "target_dir contains a line break: %s", work / "env"},
        {"\n", "target_dir contains a line break: %s", work / "\n"},
    };
    for (const auto &c : k_targets) {
        SCOPED_TRACE(testing::PrintToString(c.target));
        EXPECT_EQ(kavel_create_venv("3.12.6", c.target.c_str()), -1);
        // The stored message is itself capped at 2047 bytes. The prefix takes 24, so a 2048-byte
        // target gives 2072 and loses its last 25.
        EXPECT_EQ(std::string(kavel_last_error()),
                  format(c.message, c.target.c_str()).substr(0, 2047));
        EXPECT_FALSE(exists(c.made));
        EXPECT_FALSE(exists(record_path()));
    }
    // 2047 bytes is the longest target taken whole.
    EXPECT_EQ(kavel_create_venv("3.12.6", k_2047.c_str()), 0) << kavel_last_error();
    // This call has to follow the loop, because the record it leaves would break the loop's check
    // that no interpreter ran.
    EXPECT_TRUE(exists(record_path()));
}

// A tmpfs of 8 KiB mounted at dir in a mount namespace of this child's own,
// then filled: the next write there fails with ENOSPC. false when this
// process may not make a mount namespace.
bool fill_a_tiny_file_system_at(const std::string &dir) {
    // Propagation is made private before the tmpfs is mounted; otherwise the mount could spread to
    // the parent namespace and outlive the child.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=8k") != 0)
        return false;
    // Made while there is still room, so that the later failure comes from writing the
    // configuration and not from creating its directory.
    make_dirs(dir + "/env");
    const int fd = ::open((dir + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
    const std::string block(1024, 'f');
    // Runs until a write fails for lack of space, after about eight blocks of 1024 bytes. If the
    // open failed, the loop is skipped.
    while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
    }
    if (fd >= 0) ::close(fd);
    return true;
}

// Writing "pyvenv.cfg" can fail after it was opened: the call says so with
// the system's reason, and leaves no torn file that would pass for an
// environment.
TEST_F(venv, a_configuration_that_cannot_be_written_fails_with_the_reason) {
    install("3.12.6");  // no interpreter: the minimal environment
    make_dirs(work / "full");
    // A directory named pyvenv.cfg cannot be opened for writing, and it must still stand after the
    // failed call.
    make_dirs(work / "dir-config/pyvenv.cfg");
    struct write_case {
        const char *name;
        std::string target;
        // The size limit and the mount belong to the process that sets them up, so running this in
        // the child leaves the test process and the other rows unaffected.
        std::function<bool()> prepare;  // in the child
        const char *cause;
        bool config_left;  // something stays at pyvenv.cfg: it was there before
    };
    const write_case k_cases[] = {
        {"files may not grow", work / "limited", [] { return kavel::test::limit_file_size(16); },
         "File too large", false},
        {"a full file system", work / "full/env",
         [&] { return fill_a_tiny_file_system_at(work / "full"); }, "No space left on device",
         false},
        {"a directory in the way", work / "dir-config", [] { return true; }, "Is a directory",
         true},
    };
    for (const auto &c : k_cases) {
        SCOPED_TRACE(c.name);
        kavel::test::forked_child child([&] {
            // Exit code 2 means the condition could not be set up, 3 that the wrong thing was left
            // at pyvenv.cfg, and 0 that the child's check held.
            if (!c.prepare()) return 2;
            kavel_init(root().c_str());
            const int result = kavel_create_venv("3.12.6", c.target.c_str());
            kavel::test::report_to_parent(std::to_string(result) + "|" + kavel_last_error() + "|" +
                                          kavel_last_error_cause() + "|" +
                                          std::to_string(kavel_last_error_category()));
            // Checked in the child, since the tmpfs is visible only inside its mount namespace;
            // the parent would see the empty mount point.
            return exists(c.target + "/pyvenv.cfg") == c.config_left ? 0 : 3;
        });
        const auto outcome = child.wait();
        ASSERT_EQ(outcome.how, kavel::test::child_end::exited);
        // Only the full file system may be skipped. Code 2 from another row goes on to the checks
        // below and fails them.
        if (outcome.code == 2 && std::string(c.name) == "a full file system") {
            std::cout << "no mount namespace here: the full file system is not tried\n";
            continue;
        }
        EXPECT_EQ(outcome.code, 0) << outcome.report;
        // The report is result, message, cause and category joined by bars, so one comparison
        // covers all four.
        EXPECT_EQ(outcome.report, format("-1|Failed to create pyvenv.cfg in %s|%s|%d",
                                         c.target.c_str(), c.cause, KAVEL_ERROR_FILE_SYSTEM));
    }
}

}  // namespace
