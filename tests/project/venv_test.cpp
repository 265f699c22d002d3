#include "project/venv.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>

#include "core/fs.h"
#include "core/state.h"
#include "kavel.h"
#include "support/fault_child.h"
#include "support/file_tree.h"
#include "support/message_format.h"
#include "support/storage_fixture.h"
#include "support/temp_dir.h"
#include "support/working_dir_guard.h"

using kavel::test::exists;
using kavel::test::format;
using kavel::test::make_dirs;
using kavel::test::read_file;
using kavel::test::temp_dir;
using kavel::test::write_file;

namespace {

constexpr const char *k_record_variable = "KAVEL_TEST_VENV_RECORD";

// Writes, one per line: the argument count, each argument, the working
// directory, and where standard output and standard error lead. The record
// file is named by an environment variable, so it only appears when the
// child got the host's environment.
constexpr const char *k_recorder =
    "#!/bin/sh\n"
    "out=$(readlink /proc/$$/fd/1)\n"
    "err=$(readlink /proc/$$/fd/2)\n"
    "printf '%s\\n' \"$#\" \"$@\" \"$(pwd)\" \"$out\" \"$err\" "
    "  > \"$KAVEL_TEST_VENV_RECORD\"\n"
    "echo 'noise on standard error' >&2\n"
    "exit 0\n";
constexpr const char *k_recorder_failing =
    "#!/bin/sh\n"
    "printf '%s\\n' \"$#\" \"$@\" > \"$KAVEL_TEST_VENV_RECORD\"\n"
    "exit 1\n";
constexpr const char *k_exits_1 = "#!/bin/sh\nexit 1\n";
constexpr const char *k_killed = "#!/bin/sh\nkill -9 $$\n";
constexpr const char *k_writes_config_and_fails =
    "#!/bin/sh\nprintf 'from child\\n' > \"$4/pyvenv.cfg\"\nexit 1\n";
// Writes its own "pyvenv.cfg" into the target, then ends with the status
// given in KAVEL_TEST_VENV_STATUS.
constexpr const char *k_writes_config =
    "#!/bin/sh\nprintf 'from the interpreter\\n' > \"$4/pyvenv.cfg\"\n"
    "exit \"$KAVEL_TEST_VENV_STATUS\"\n";
// Interrupts the host while it waits (its state turns to sleeping), then
// succeeds; the host's process id comes in KAVEL_TEST_HOST_PID.
constexpr const char *k_signals_host =
    "#!/bin/sh\n"
    "host=$KAVEL_TEST_HOST_PID\n"
    "until read -r _ _ state _ < /proc/$host/stat && [ \"$state\" = S ]; do :; done\n"
    "kill -USR1 $host\n"
    "exit 0\n";
// No "#!" line: only a shell would run this, and then it leaves a marker.
constexpr const char *k_shell_text = "touch injected\nexit 0\n";

std::string link_of_own_stdout() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/fd/1", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// The five lines of a minimal environment's "pyvenv.cfg".
std::string config_text(const std::string &home, const std::string &version,
                        const std::string &interpreter, const std::string &target) {
    return format(
        "home = %s\n"
        "include-system-site-packages = false\n"
        "version = %s\n"
        "executable = %s\n"
        "command = %s -m venv %s\n",
        home.c_str(), version.c_str(), interpreter.c_str(), interpreter.c_str(), target.c_str());
}

class venv : public kavel::test::storage_fixture {
   protected:
    void SetUp() override {
        storage_fixture::SetUp();
        ASSERT_TRUE(working_dir.enter(work.path()));
        environment.set(k_record_variable, record_path());
    }

    std::string record_path() const { return work / "record"; }

    // An empty version directory; returns its path.
    std::string install(const std::string &version) {
        install_dir(version);
        return version_dir(version);
    }
    static void put_program(const std::string &path, const char *content, mode_t mode = 0755) {
        write_file(path, content);
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    }

    std::string expected_config(const std::string &version, const std::string &interpreter,
                                const std::string &target) const {
        return config_text(version_dir(version), version, interpreter, target);
    }

    temp_dir work;  // the working directory during each test
    kavel::test::working_dir_guard working_dir;
};

TEST_F(venv, interpreter_runs_with_three_arguments_in_the_host_context) {
    const std::string home = install("3.12.6");
    put_program(home + "/python", k_recorder);

    EXPECT_EQ(kavel_create_venv("3.12.6", "envs/demo"), 0);

    EXPECT_EQ(read_file(record_path()), "4\n-I\n-m\nvenv\nenvs/demo\n" + work.path() + "\n" +
                                            link_of_own_stdout() + "\n/dev/null\n");
    EXPECT_TRUE(kavel::is_directory((work / "envs/demo").c_str()));
    EXPECT_FALSE(exists(work / "envs/demo/pyvenv.cfg"));
    EXPECT_FALSE(exists(work / "envs/demo/bin"));
}

TEST_F(venv, shell_characters_in_the_target_reach_the_child_unchanged) {
    const std::string target =
        "it's a \"venv\" $(touch injected) ; touch injected `touch injected` && x";
    const std::string home = install("3.12.6");
    put_program(home + "/python", k_recorder_failing);

    EXPECT_EQ(kavel_create_venv("3.12.6", target.c_str()), 0);

    EXPECT_EQ(read_file(record_path()), "4\n-I\n-m\nvenv\n" + target + "\n");
    EXPECT_FALSE(exists(work / "injected"));
    EXPECT_EQ(read_file(work / target + "/pyvenv.cfg"),
              expected_config("3.12.6", home + "/python", target));
}

volatile std::sig_atomic_t s_interrupted;

TEST_F(venv, waiting_goes_on_after_an_interrupting_signal) {
    const std::string home = install("3.12.6");
    put_program(home + "/python", k_signals_host);
    environment.set("KAVEL_TEST_HOST_PID", std::to_string(::getpid()));
    struct sigaction action = {};
    struct sigaction previous = {};
    action.sa_handler = [](int) { s_interrupted = 1; };
    action.sa_flags = 0;  // no SA_RESTART: the wait returns EINTR
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

    const int result = kavel_create_venv("3.12.6", "env");
    ::sigaction(SIGUSR1, &previous, nullptr);

    EXPECT_EQ(s_interrupted, 1);
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(exists(work / "env/pyvenv.cfg"));  // the child's success counted
}

TEST_F(venv, directory_named_python_means_python_exe) {
    const std::string home = install("3.12.6");
    make_dirs(home + "/python");
    put_program(home + "/python.exe", k_recorder);

    EXPECT_EQ(kavel_create_venv("3.12.6", "env"), 0);

    EXPECT_TRUE(exists(record_path()));
    EXPECT_FALSE(exists(work / "env/pyvenv.cfg"));
}

struct fallback_case {
    const char *name;
    const char *python;      // content of "python"; null: absent, "" : a directory
    const char *python_exe;  // content of "python.exe"; null: absent
    mode_t python_exe_mode;
    const char *chosen;  // the interpreter named in pyvenv.cfg
};

constexpr fallback_case k_fallbacks[] = {
    {"python exits 1", k_exits_1, nullptr, 0, "python"},
    {"python killed by a signal", k_killed, nullptr, 0, "python"},
    {"python writes its own config and fails", k_writes_config_and_fails, nullptr, 0, "python"},
    {"python.exe not executable", "", k_recorder, 0644, "python.exe"},
    {"python.exe without an interpreter line", nullptr, k_shell_text, 0755, "python.exe"},
    {"neither file", nullptr, nullptr, 0, "python.exe"},
};

TEST_F(venv, failed_or_missing_interpreter_gets_the_minimal_env) {
    for (const fallback_case &c : k_fallbacks) {
        SCOPED_TRACE(c.name);
        temp_dir root;
        kavel_init(root.path().c_str());
        kavel::set_error(kavel::error_category::internal, "earlier failure");
        const std::string home = root / "versions/3.12.6";
        make_dirs(home);
        if (c.python && c.python[0] == '\0') make_dirs(home + "/python");
        if (c.python && c.python[0] != '\0') put_program(home + "/python", c.python);
        if (c.python_exe) put_program(home + "/python.exe", c.python_exe, c.python_exe_mode);
        const std::string target = root / "env";
        make_dirs(target);
        write_file(target + "/pyvenv.cfg", std::string(4096, 'x'));  // stale, longer

        EXPECT_EQ(kavel_create_venv("3.12.6", target.c_str()), 0);

        EXPECT_EQ(read_file(target + "/pyvenv.cfg"),
                  config_text(home, "3.12.6", home + "/" + c.chosen, target));
        EXPECT_TRUE(kavel::is_directory((target + "/bin").c_str()));
        EXPECT_FALSE(exists(record_path()));  // nothing ran that could record
        EXPECT_FALSE(exists(work / "injected"));
        EXPECT_STREQ(kavel_last_error(), "earlier failure");
    }
}

TEST_F(venv, no_version_means_the_active_one) {
    install("3.12.6");
    ASSERT_EQ(::symlink(version_dir("3.12.6").c_str(), current_link().c_str()), 0);
    for (const char *version : {static_cast<const char *>(nullptr), ""}) {
        SCOPED_TRACE(version ? "empty" : "null");
        const std::string target = work / (version ? "empty" : "null");
        EXPECT_EQ(kavel_create_venv(version, target.c_str()), 0);
        EXPECT_EQ(read_file(target + "/pyvenv.cfg"),
                  expected_config("3.12.6", version_dir("3.12.6") + "/python.exe", target));
    }
}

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
        if (c.make_entry) make_dirs(version_dir(c.make_entry));
        EXPECT_EQ(kavel_create_venv(c.version, "env"), -1);
        EXPECT_LAST_ERROR("Python version %s is not installed at %s", c.name,
                          version_dir(c.name).c_str());
        EXPECT_FALSE(exists(work / "env"));
    }
}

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

// A path of exactly `length` characters made of components below base, so
// that cutting the result at `length` ends at a component boundary.
std::string path_of_length(std::string base, std::size_t length) {
    while (base.size() < length) {
        const std::size_t room = length - base.size() - 1;  // after the next "/"
        // Components of up to 200 characters, never leaving room for only a "/".
        const std::size_t take = room <= 200 ? room : room == 201 ? 199 : 200;
        base += "/" + std::string(take, 'd');
    }
    return base;
}

TEST_F(venv, long_target_keeps_bin_and_config_inside_it) {
    const std::string home = install("3.12.6");
    put_program(home + "/python", k_recorder_failing);
    for (const std::size_t length : {std::size_t{1101}, std::size_t{2045}}) {
        SCOPED_TRACE(length);
        temp_dir base;
        // The first 1000 characters name an existing ancestor of the target.
        const std::string ancestor = path_of_length(base.path(), 1000);
        const std::string target = path_of_length(ancestor, length);
        ASSERT_EQ(ancestor.size(), 1000u);
        ASSERT_EQ(target.size(), length);

        EXPECT_EQ(kavel_create_venv("3.12.6", target.c_str()), 0);

        EXPECT_EQ(read_file(record_path()), "4\n-I\n-m\nvenv\n" + target + "\n");
        EXPECT_EQ(read_file(target + "/pyvenv.cfg"),
                  expected_config("3.12.6", home + "/python", target));
        EXPECT_TRUE(kavel::is_directory((target + "/bin").c_str()));
        EXPECT_FALSE(exists(ancestor + "/pyvenv.cfg"));
        EXPECT_FALSE(exists(ancestor + "/bin"));
        EXPECT_FALSE(exists(target + "/b"));
        EXPECT_FALSE(exists(target + "/bi"));
    }
}

// The interpreter of the machine, as a version directory's "python".
TEST_F(venv, interpreter_runs_isolated_so_a_venv_py_of_the_project_cannot_run) {
    const std::string python3 = "/usr/bin/python3";
    if (!kavel::is_regular_file(python3.c_str())) GTEST_SKIP() << "no " << python3;
    const std::string home = install("3.99.1");
    ASSERT_EQ(::symlink(python3.c_str(), (home + "/python").c_str()), 0);
    // Run in place of the standard module, it would leave a marker and succeed.
    const std::string hostile =
        "import pathlib, sys\n"
        "pathlib.Path(sys.argv[-1] + '.hijacked').write_text('ran')\n";
    write_file(work / "venv.py", hostile);
    make_dirs(work / "on_path");
    write_file(work / "on_path/venv.py", hostile);
    environment.set("PYTHONPATH", work / "on_path");

    const int result = kavel_create_venv("3.99.1", "env");

    EXPECT_EQ(result, 0) << kavel_last_error();
    EXPECT_FALSE(exists(work / "env.hijacked"));
    // Made by the standard module, which writes more than the minimal lines.
    const std::string config = read_file(work / "env/pyvenv.cfg");
    EXPECT_EQ(config.find("\nversion = 3.99.1\n"), std::string::npos) << config;
    EXPECT_NE(config.find("\nversion = 3."), std::string::npos) << config;
    EXPECT_TRUE(exists(work / "env/bin/python"));
}

TEST_F(venv, unusable_targets_are_refused_before_anything_is_created) {
    const std::string home = install("3.12.6");
    put_program(home + "/python", k_recorder);
    const std::string k_2047 = path_of_length(work.path(), 2047);
    struct target_case {
        std::string target;
        const char *message;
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
        EXPECT_EQ(std::string(kavel_last_error()),
                  format(c.message, c.target.c_str()).substr(0, 2047));
        EXPECT_FALSE(exists(c.made));
        EXPECT_FALSE(exists(record_path()));
    }
    // 2047 bytes is the longest target taken whole.
    EXPECT_EQ(kavel_create_venv("3.12.6", k_2047.c_str()), 0) << kavel_last_error();
    EXPECT_TRUE(exists(record_path()));
}

enum class sigchld_handling { by_default, ignored, no_zombies, reaped_by_host };

// A host that reaps every child as it ends, as event loops often do.
void reap_every_child(int) {
    const int saved = errno;
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    errno = saved;
}

void handle_sigchld(sigchld_handling handling) {
    struct sigaction action = {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = SIG_DFL;
    if (handling == sigchld_handling::ignored) action.sa_handler = SIG_IGN;
    if (handling == sigchld_handling::no_zombies) action.sa_flags = SA_NOCLDWAIT;
    if (handling == sigchld_handling::reaped_by_host) {
        action.sa_handler = reap_every_child;
        action.sa_flags = SA_RESTART;
    }
    ::sigaction(SIGCHLD, &action, nullptr);
}

// Whatever the host does with SIGCHLD, the interpreter's success leaves its
// environment alone and its failure brings the minimal one.
TEST_F(venv, child_status_is_learned_whatever_the_host_does_with_sigchld) {
    const std::string home = install("3.12.6");
    put_program(home + "/python", k_writes_config);
    struct handling_case {
        const char *name;
        sigchld_handling handling;
    };
    constexpr handling_case k_handlings[] = {
        {"default", sigchld_handling::by_default},
        {"ignored", sigchld_handling::ignored},
        {"SA_NOCLDWAIT", sigchld_handling::no_zombies},
        {"reaped by the host", sigchld_handling::reaped_by_host},
    };
    for (const auto &c : k_handlings) {
        for (const char *status : {"0", "1"}) {
            SCOPED_TRACE(std::string(c.name) + ", exit " + status);
            const std::string target = work / (std::string("env-") + c.name + "-" + status);
            environment.set("KAVEL_TEST_VENV_STATUS", status);
            kavel::test::forked_child child([&] {
                handle_sigchld(c.handling);
                return kavel_create_venv("3.12.6", target.c_str()) == 0 ? 0 : 1;
            });
            const auto outcome = child.wait();
            ASSERT_EQ(outcome.how, kavel::test::child_end::exited);
            EXPECT_EQ(outcome.code, 0);
            EXPECT_EQ(read_file(target + "/pyvenv.cfg"),
                      std::string(status) == "0"
                          ? "from the interpreter\n"
                          : expected_config("3.12.6", home + "/python", target));
        }
    }
}

// Where the host's SIGTERM handler leaves its marker.
char s_marker_path[4096];

void leave_marker(int) {
    const int fd = ::open(s_marker_path, O_WRONLY | O_CREAT, 0644);
    if (fd >= 0) ::close(fd);
}

// The interpreter runs below a copy of the host, in which none of the host's
// signal handlers may run: a signal sent to it is held until the end.
TEST_F(venv, host_signal_handlers_never_run_outside_the_host) {
    const std::string home = install("3.12.6");
    put_program(home + "/python", "#!/bin/sh\nkill -TERM $PPID\nexit 0\n");
    const std::string marker = work / "handler-ran";
    std::snprintf(s_marker_path, sizeof s_marker_path, "%s", marker.c_str());

    kavel::test::forked_child child([&] {
        struct sigaction action = {};
        sigemptyset(&action.sa_mask);
        action.sa_handler = leave_marker;
        ::sigaction(SIGTERM, &action, nullptr);
        return kavel_create_venv("3.12.6", "env") == 0 ? 0 : 1;
    });
    const auto outcome = child.wait();
    ASSERT_EQ(outcome.how, kavel::test::child_end::exited);
    EXPECT_EQ(outcome.code, 0);
    EXPECT_FALSE(exists(marker));
    EXPECT_FALSE(exists(work / "env/pyvenv.cfg"));  // the interpreter's success counted
}

// A tmpfs of 8 KiB mounted at dir in a mount namespace of this child's own,
// then filled: the next write there fails with ENOSPC. false when this
// process may not make a mount namespace.
bool fill_a_tiny_file_system_at(const std::string &dir) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=8k") != 0)
        return false;
    make_dirs(dir + "/env");
    const int fd = ::open((dir + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
    const std::string block(1024, 'f');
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
    make_dirs(work / "dir-config/pyvenv.cfg");
    struct write_case {
        const char *name;
        std::string target;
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
            if (!c.prepare()) return 2;
            kavel_init(root().c_str());
            const int result = kavel_create_venv("3.12.6", c.target.c_str());
            kavel::test::report_to_parent(std::to_string(result) + "|" + kavel_last_error() + "|" +
                                          kavel_last_error_cause() + "|" +
                                          std::to_string(kavel_last_error_category()));
            return exists(c.target + "/pyvenv.cfg") == c.config_left ? 0 : 3;
        });
        const auto outcome = child.wait();
        ASSERT_EQ(outcome.how, kavel::test::child_end::exited);
        if (outcome.code == 2 && std::string(c.name) == "a full file system") {
            std::cout << "no mount namespace here: the full file system is not tried\n";
            continue;
        }
        EXPECT_EQ(outcome.code, 0) << outcome.report;
        EXPECT_EQ(outcome.report, format("-1|Failed to create pyvenv.cfg in %s|%s|%d",
                                         c.target.c_str(), c.cause, KAVEL_ERROR_FILE_SYSTEM));
    }
}

}  // namespace
