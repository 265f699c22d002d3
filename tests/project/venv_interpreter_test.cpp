// The version's own interpreter, run by kavel_create_venv: its arguments and
// context, isolation from the project, and a host's signals and SIGCHLD.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <string>

#include "core/fs.h"
#include "kavel.h"
#include "project/venv.h"
#include "project/venv_fixture.h"
#include "support/fault_child.h"
#include "support/file_tree.h"

using kavel::test::exists;
using kavel::test::make_dirs;
using kavel::test::read_file;
using kavel::test::write_file;
using namespace kavel::test::interpreters;

namespace {

// What the recorder's own readlink must print if the child inherited standard output. readlink
// adds no terminating NUL, so the text is built from the returned length; a failure gives an empty
// string.
std::string link_of_own_stdout() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/fd/1", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

class venv_interpreter : public kavel::test::venv_fixture {};

TEST_F(venv_interpreter, interpreter_runs_with_three_arguments_in_the_host_context) {
    const std::string home = install("3.12.6");
    put_program(home + "/python", k_recorder);

    EXPECT_EQ(kavel_create_venv("3.12.6", "envs/demo"), 0);

    // The leading 4 is the argument count: -I, -m, venv and the target. The target arrives as the
    // relative text that was passed in, and standard error leads to /dev/null while standard
    // output is the host's.
    EXPECT_EQ(read_file(record_path()), "4\n-I\n-m\nvenv\nenvs/demo\n" + work.path() + "\n" +
                                            link_of_own_stdout() + "\n/dev/null\n");
    // The recorder creates no directory, so this one, parent included, comes from
    // kavel_create_venv. The missing pyvenv.cfg shows that a successful interpreter gets no
    // minimal environment on top.
    EXPECT_TRUE(kavel::is_directory((work / "envs/demo").c_str()));
    EXPECT_FALSE(exists(work / "envs/demo/pyvenv.cfg"));
    EXPECT_FALSE(exists(work / "envs/demo/bin"));
}

TEST_F(venv_interpreter, shell_characters_in_the_target_reach_the_child_unchanged) {
    // Quotes, a command substitution, backquotes, ; and && would each do something in a shell. Any
    // touch that ran would leave "injected" in the working directory.
    const std::string target =
        "it's a \"venv\" $(touch injected) ; touch injected `touch injected` && x";
    const std::string home = install("3.12.6");
    // Fails on purpose, so the same target also has to pass through the code that writes the
    // minimal environment.
    put_program(home + "/python", k_recorder_failing);

    EXPECT_EQ(kavel_create_venv("3.12.6", target.c_str()), 0);

    EXPECT_EQ(read_file(record_path()), "4\n-I\n-m\nvenv\n" + target + "\n");
    EXPECT_FALSE(exists(work / "injected"));
    EXPECT_EQ(read_file(work / target + "/pyvenv.cfg"),
              expected_config("3.12.6", home + "/python", target));
}

// The type that a signal handler may write to and the interrupted code may read afterwards.
volatile std::sig_atomic_t s_interrupted;

TEST_F(venv_interpreter, waiting_goes_on_after_an_interrupting_signal) {
    const std::string home = install("3.12.6");
    // This script sends SIGUSR1 once the host's state reads as sleeping, which places the signal
    // inside the wait.
    put_program(home + "/python", k_signals_host);
    environment.set("KAVEL_TEST_HOST_PID", std::to_string(::getpid()));
    struct sigaction action = {};
    struct sigaction previous = {};
    action.sa_handler = [](int) { s_interrupted = 1; };
    action.sa_flags = 0;  // no SA_RESTART: the wait returns EINTR
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

    // The result is kept so that the previous SIGUSR1 action is back before any check runs.
    const int result = kavel_create_venv("3.12.6", "env");
    ::sigaction(SIGUSR1, &previous, nullptr);

    // Without this check the test could pass although no signal had come.
    EXPECT_EQ(s_interrupted, 1);
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(exists(work / "env/pyvenv.cfg"));  // the child's success counted
}

TEST_F(venv_interpreter, directory_named_python_means_python_exe) {
    const std::string home = install("3.12.6");
    make_dirs(home + "/python");
    // Only this script writes the record, so the record's existence proves that python.exe was
    // run.
    put_program(home + "/python.exe", k_recorder);

    EXPECT_EQ(kavel_create_venv("3.12.6", "env"), 0);

    EXPECT_TRUE(exists(record_path()));
    EXPECT_FALSE(exists(work / "env/pyvenv.cfg"));
}

// The interpreter of the machine, as a version directory's "python".
TEST_F(venv_interpreter, interpreter_runs_isolated_so_a_venv_py_of_the_project_cannot_run) {
    const std::string python3 = "/usr/bin/python3";
    if (!kavel::is_regular_file(python3.c_str())) GTEST_SKIP() << "no " << python3;
    // A version the machine's Python is not expected to have, so the version line in pyvenv.cfg
    // tells who wrote the file.
    const std::string home = install("3.99.1");
    ASSERT_EQ(::symlink(python3.c_str(), (home + "/python").c_str()), 0);
    // Run in place of the standard module, it would leave a marker and succeed.
    const std::string hostile =
        "import pathlib, sys\n"
        "pathlib.Path(sys.argv[-1] + '.hijacked').write_text('ran')\n";
    // Python's -m would normally look in the working directory and in PYTHONPATH before the
    // standard library. A hostile module waits in both places; -I turns both off.
    write_file(work / "venv.py", hostile);
    make_dirs(work / "on_path");
    write_file(work / "on_path/venv.py", hostile);
    environment.set("PYTHONPATH", work / "on_path");

    const int result = kavel_create_venv("3.99.1", "env");

    EXPECT_EQ(result, 0) << kavel_last_error();
    EXPECT_FALSE(exists(work / "env.hijacked"));
    // Made by the standard module, which writes more than the minimal lines.
    const std::string config = read_file(work / "env/pyvenv.cfg");
    // The minimal environment would carry the directory's version, 3.99.1; the standard module
    // writes the version of the interpreter that runs it.
    EXPECT_EQ(config.find("\nversion = 3.99.1\n"), std::string::npos) << config;
    EXPECT_NE(config.find("\nversion = 3."), std::string::npos) << config;
    EXPECT_TRUE(exists(work / "env/bin/python"));
}

// With ignored and no_zombies the kernel keeps no exit status to collect, and with reaped_by_host
// the handler may collect it first. A plain waitpid in the host could then fail with ECHILD.
enum class sigchld_handling { by_default, ignored, no_zombies, reaped_by_host };

// A host that reaps every child as it ends, as event loops often do.
void reap_every_child(int) {
    // waitpid sets errno, for instance to ECHILD once no child is left, and the interrupted code
    // may be about to read its own value.
    const int saved = errno;
    // Loops because several children's ends can merge into one SIGCHLD; WNOHANG keeps the handler
    // from blocking on those still running.
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    errno = saved;
}

// Changes the whole process, so it is called in a forked child and the test process keeps its own
// setting.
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
TEST_F(venv_interpreter, child_status_is_learned_whatever_the_host_does_with_sigchld) {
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
            // Each case gets its own target, such as "env-ignored-1", so no pyvenv.cfg of an
            // earlier case can satisfy the check.
            const std::string target = work / (std::string("env-") + c.name + "-" + status);
            environment.set("KAVEL_TEST_VENV_STATUS", status);
            kavel::test::forked_child child([&] {
                handle_sigchld(c.handling);
                return kavel_create_venv("3.12.6", target.c_str()) == 0 ? 0 : 1;
            });
            const auto outcome = child.wait();
            ASSERT_EQ(outcome.how, kavel::test::child_end::exited);
            EXPECT_EQ(outcome.code, 0);
            // The script writes its file in both cases. With status 0 that file must survive; with
            // status 1 the minimal one must replace it.
            EXPECT_EQ(read_file(target + "/pyvenv.cfg"),
                      std::string(status) == "0"
                          ? "from the interpreter\n"
                          : expected_config("3.12.6", home + "/python", target));
        }
    }
}

// Where the host's SIGTERM handler leaves its marker.
char s_marker_path[4096];

// Uses just open and close, which are allowed in a signal handler; the path is prepared
// beforehand.
void leave_marker(int) {
    const int fd = ::open(s_marker_path, O_WRONLY | O_CREAT, 0644);
    if (fd >= 0) ::close(fd);
}

// The interpreter runs below a copy of the host, in which none of the host's
// signal handlers may run: a signal sent to it is held until the end.
TEST_F(venv_interpreter, host_signal_handlers_never_run_outside_the_host) {
    const std::string home = install("3.12.6");
    // $PPID is the process that started the script, so the signal goes to the copy between host
    // and interpreter.
    put_program(home + "/python", "#!/bin/sh\nkill -TERM $PPID\nexit 0\n");
    const std::string marker = work / "handler-ran";
    // Filled before the fork, so the child and any copy of it hold the path too.
    std::snprintf(s_marker_path, sizeof s_marker_path, "%s", marker.c_str());

    // The handler is installed in a forked child, which plays the host and leaves the test
    // process's SIGTERM action alone.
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

}  // namespace
