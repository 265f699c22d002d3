/*
 * Runs a test's body in a forked child and collects how it ended. The child sends its report and
 * its status through two pipes; wait() empties the first while it polls for the end, then reads
 * the second. The limiting functions change the process that calls them, so they belong inside the
 * body, ahead of the work they are to disturb.
 */
#include "support/fault_child.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <stdexcept>
#include <thread>

namespace kavel::test {
namespace {

constexpr uid_t k_nobody = 65534;
constexpr std::chrono::milliseconds k_poll_interval{2};

int s_report_fd = -1;  // set in the child only

}  // namespace

// The body works on the child's copy of memory: what it assigns to captured variables never
// reaches the test, so results must travel by report or status.
forked_child::forked_child(const std::function<int()> &body) {
    int fds[2];
    int status_fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0 || ::pipe2(status_fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::close(fds[0]);
        ::close(status_fds[0]);
        s_report_fd = fds[1];
        // 125 stays the status when the body throws.
        int status = 125;
        try {
            status = body();
        } catch (...) {
            report_to_parent("the child's body threw");
        }
        // The status goes through the pipe too: a memory checker may replace
        // the exit status of a child that never frees its parent's threads.
        const unsigned char byte = static_cast<unsigned char>(status);
        [[maybe_unused]] const ssize_t ignored = ::write(status_fds[1], &byte, 1);
        ::_exit(status);
    }
    ::close(fds[1]);
    ::close(status_fds[1]);
    // Both read ends become non-blocking, so draining stops at an empty pipe instead of waiting
    // for a living child.
    report_fd_ = fds[0];
    status_fd_ = status_fds[0];
    ::fcntl(report_fd_, F_SETFL, O_NONBLOCK);
    ::fcntl(status_fd_, F_SETFL, O_NONBLOCK);
}

forked_child::~forked_child() {
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    ::close(report_fd_);
    ::close(status_fd_);
}

void forked_child::kill(int signal) {
    // Once the child is reaped, its pid may be given to another process.
    if (!reaped_) ::kill(pid_, signal);
}

child_outcome forked_child::wait(std::chrono::milliseconds limit) {
    // timed_out is the starting value, which the deadline path returns with the report gathered so
    // far.
    child_outcome outcome{child_end::timed_out, 0, {}};
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    auto drain = [&] {
        char buf[4096];
        ssize_t got;
        while ((got = ::read(report_fd_, buf, sizeof buf)) > 0)
            outcome.report.append(buf, static_cast<std::size_t>(got));
    };
    while (!reaped_) {
        drain();  // a child blocked on a full pipe would never end
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            reaped_ = true;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            reaped_ = true;
            drain();
            return outcome;
        }
        std::this_thread::sleep_for(k_poll_interval);
    }
    // Picks up what the child wrote between the last drain and its end.
    drain();
    if (WIFEXITED(status)) {
        outcome.how = child_end::exited;
        unsigned char reported = 0;
        // The exit status serves when no byte came, as when the body itself calls _exit.
        outcome.code = ::read(status_fd_, &reported, 1) == 1 ? reported : WEXITSTATUS(status);
    } else {
        outcome.how = child_end::killed;
        outcome.code = WTERMSIG(status);
    }
    return outcome;
}

void report_to_parent(const std::string &text) {
    std::size_t done = 0;
    // In the test process the descriptor is still -1, so nothing is written.
    while (s_report_fd >= 0 && done < text.size()) {
        const ssize_t wrote = ::write(s_report_fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return;
        done += static_cast<std::size_t>(wrote);
    }
}

bool limit_file_size(unsigned long long bytes) {
    const rlimit limit{bytes, bytes};
    return ::signal(SIGXFSZ, SIG_IGN) != SIG_ERR && ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

bool limit_address_space(unsigned long long bytes) {
    // The first field of statm: the size of the address space, in pages.
    std::FILE *statm = std::fopen("/proc/self/statm", "r");
    if (!statm) return false;
    unsigned long long pages = 0;
    const bool read = std::fscanf(statm, "%llu", &pages) == 1;
    std::fclose(statm);
    if (!read) return false;
    // RLIMIT_AS counts the whole address space, so the present size is added: 50000 pages of 4096
    // bytes and an allowance of 1048576 give a limit of 205848576.
    const unsigned long long in_use =
        pages * static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE));
    const rlimit limit{in_use + bytes, in_use + bytes};
    return ::setrlimit(RLIMIT_AS, &limit) == 0;
}

bool drop_to_nobody() {
    // The user goes last, since without root's privileges the groups could no longer be changed.
    return ::setgroups(0, nullptr) == 0 && ::setgid(k_nobody) == 0 && ::setuid(k_nobody) == 0 &&
           ::geteuid() == k_nobody;
}

bool refuse_rename_exchange() {
    constexpr unsigned k_exchange_flag = 1U << 1;  // RENAME_EXCHANGE
    // The low half of the flags argument, on a little-endian machine.
    constexpr unsigned k_flags_offset = offsetof(seccomp_data, args) + 4 * sizeof(__u64);
    // Jump counts are instructions to skip: a foreign architecture skips 5, another call 3 and a
    // clear flag 1, all landing on the final ALLOW. The flags are the fifth argument, at byte 16 +
    // 4 * 8 = 48.
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 5),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, k_flags_offset),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, k_exchange_flag, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]),
                            program};
    // Without no_new_privs an unprivileged process may not install a filter.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

bool mount_small_file_system(const std::string &dir, unsigned long long bytes) {
    const std::string options = "size=" + std::to_string(bytes);
    // The new namespace starts with the parent's mount propagation, so it is made private before
    // the tmpfs is mounted; otherwise the mount could show outside.
    return ::unshare(CLONE_NEWNS) == 0 &&
           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("kavel-test", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

bool wait_until(const std::function<bool()> &done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tried before the clock, so it is checked at least once even with a limit of
    // zero.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(k_poll_interval);
    }
    return true;
}

}  // namespace kavel::test
