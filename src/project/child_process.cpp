// Careful: children are started by a raw clone system call (copy_process),
// not by fork. No fork handler runs, and a copy has only the calling thread,
// with every lock the host's other threads held still held. So the code that
// runs in a copy (exec_program, reset_signal_handlers, supervise) must not
// call stdio, allocate, take a lock, throw or log: async-signal-safe system
// calls on memory made before the clone, and nothing else. No printf here,
// not even to debug.
#include "project/child_process.h"

#include <fcntl.h>
#include <pthread.h>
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

// The host's signal handlers are its own code, not to run in a copy: they
// are reset as exec would reset them, and SIGCHLD goes back to its default.
// Dispositions of "ignore" stay, as the program would inherit them.
void reset_signal_handlers() noexcept {
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        struct sigaction current = {};
        if (::sigaction(signal_number, nullptr, &current) != 0) continue;
        const bool caught = (current.sa_flags & SA_SIGINFO) != 0 ||
                            (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN);
        if (caught || signal_number == SIGCHLD)
            ::sigaction(signal_number, &default_action, nullptr);
    }
}

// Starts the program and waits for it, every signal blocked, and passes on
// only whether it succeeded. The program gets the host's signal mask back.
[[noreturn]] void supervise(const char *path, const char *const argv[],
                            const sigset_t &host_mask) noexcept {
    reset_signal_handlers();
    const long program = copy_process(SIGCHLD);
    if (program < 0) ::_exit(k_failed_status);
    if (program == 0) {
        ::sigprocmask(SIG_SETMASK, &host_mask, nullptr);
        exec_program(path, argv);
    }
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
    // No signal may reach the copy before its handlers are reset.
    sigset_t all_signals;
    sigset_t host_mask;
    ::sigfillset(&all_signals);
    ::pthread_sigmask(SIG_SETMASK, &all_signals, &host_mask);
    const long supervisor = copy_process(0);
    if (supervisor == 0) supervise(path, argv, host_mask);
    ::pthread_sigmask(SIG_SETMASK, &host_mask, nullptr);
    if (supervisor < 0) return false;
    int status = 0;
    // __WALL: a child without exit signal is only waited for with it.
    while (::waitpid(static_cast<pid_t>(supervisor), &status, __WALL) == -1)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace kavel
