#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace kavel {
namespace {

// How the supervising process ends when the program did not succeed.
constexpr int k_failed_status = 1;
constexpr int k_exec_failed_status = 127;

// A copy of this process, as fork makes, through the system call itself: the
// host may have other threads, so no fork handler or lock of the C library
// may run in the copy. exit_signal is the signal its end sends, or 0.
long copy_process(unsigned long exit_signal) noexcept {
    return ::syscall(SYS_clone, exit_signal, nullptr, nullptr, nullptr, nullptr);
}

// The rest runs in the copies: async-signal-safe calls only.

[[noreturn]] void exec_program(const char *path, const char *const argv[]) noexcept {
    const int null_fd = ::open("/dev/null", O_WRONLY);
    if (null_fd < 0 || ::dup2(null_fd, STDERR_FILENO) < 0) ::_exit(k_exec_failed_status);
    if (null_fd != STDERR_FILENO) ::close(null_fd);
    // execve never modifies argv; the cast only meets its historical signature.
    ::execve(path, const_cast<char *const *>(argv), environ);
    ::_exit(k_exec_failed_status);
}

// Starts the program and waits for it with SIGCHLD at its default, which the
// program inherits too, and passes on only whether it succeeded.
[[noreturn]] void supervise(const char *path, const char *const argv[]) noexcept {
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    ::sigaction(SIGCHLD, &default_action, nullptr);
    const long program = copy_process(SIGCHLD);
    if (program < 0) ::_exit(k_failed_status);
    if (program == 0) exec_program(path, argv);
    int status = 0;
    while (::waitpid(static_cast<pid_t>(program), &status, 0) == -1)
        if (errno != EINTR) ::_exit(k_failed_status);
    ::_exit(WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : k_failed_status);
}

}  // namespace

bool run_and_wait(const char *path, const char *const argv[]) noexcept {
    // The host's SIGCHLD disposition decides what becomes of its children's
    // status: ignored or SA_NOCLDWAIT discard it, a handler that reaps every
    // child takes it first. So the program runs below a supervising copy
    // that has no exit signal, whose status the kernel keeps for this wait
    // alone (exec would give the program SIGCHLD back).
    const long supervisor = copy_process(0);
    if (supervisor < 0) return false;
    if (supervisor == 0) supervise(path, argv);
    int status = 0;
    // __WALL: a child without exit signal is only waited for with it.
    while (::waitpid(static_cast<pid_t>(supervisor), &status, __WALL) == -1)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace kavel
