/*
 * Starts the kavel binary as a child, either on pipes or on a pseudo-terminal, and collects what
 * it prints and how it ends. The constructor prepares arguments and environment, forks, and the
 * child applies the user, limits and directory before exec. A test may then read standard error in
 * steps, type on the terminal, or stall the command by filling its error pipe, all of which share
 * the err_ buffer and the filler count. wait() comes last: it reads the remaining output, reaps
 * the child and returns the result, whereas destroying the object earlier kills the child.
 */
#include "cli/support/cli_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "support/closed_port.h"
#include "support/fault_child.h"

#ifndef KAVEL_CLI_PATH
#error "KAVEL_CLI_PATH names the kavel binary under test"
#endif

namespace kavel::test {
namespace {

constexpr unsigned short k_terminal_rows = 30;
// What the test writes into a pipe to fill it; never printed by the command.
constexpr char k_filler = '\x01';
constexpr int k_read_guard_ms = 60000;

// Variables of the test's own environment that a run inherits.
constexpr const char *k_inherited[] = {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS",
                                       "TMPDIR"};

// Later settings win: inherited variables, then the home and a mirror where nothing listens, then
// env.vars. An entry there without a value removes the variable, even one set just above, while an
// empty string keeps it set but empty.
std::vector<std::string> environment_of(const cli_env &env, bool on_terminal) {
    std::map<std::string, std::string> vars;
    for (const char *name : k_inherited)
        if (const char *value = std::getenv(name)) vars[name] = value;
    vars["HOME"] = env.home;
    vars["KAVEL_PYTHON_MIRROR"] = closed_port_origin();
    if (on_terminal) vars["TERM"] = "xterm";
    for (const auto &[name, value] : env.vars) {
        if (value)
            vars[name] = *value;
        else
            vars.erase(name);
    }
    std::vector<std::string> list;
    for (const auto &[name, value] : vars) list.push_back(name + "=" + value);
    return list;
}

// argv and envp built before the fork, so the child only calls exec.
struct exec_args {
    // argv points into the caller's args and envp into strings_, so args must outlive this object,
    // and strings_ must not change once envp is filled.
    exec_args(const std::vector<std::string> &args, const std::vector<std::string> &environment)
        : strings_(environment) {
        argv.push_back(const_cast<char *>(KAVEL_CLI_PATH));
        for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        for (std::string &entry : strings_) envp.push_back(entry.data());
        envp.push_back(nullptr);
    }
    std::vector<std::string> strings_;
    std::vector<char *> argv;
    std::vector<char *> envp;
};

// In the child: never returns.
[[noreturn]] void exec_kavel(const exec_args &exec, const cli_env &env) {
    const std::optional<uid_t> uid = env.uid;
    // The user id goes last, because a process that has given up root may no longer change its
    // groups. Each failing step in the child exits with its own code from 123 to 127, which tells
    // a broken setup from the command's own exit.
    if (uid && (::setgroups(0, nullptr) != 0 || ::setgid(*uid) != 0 || ::setuid(*uid) != 0))
        ::_exit(125);
    if (env.address_space_limit) {
        const rlimit limit{*env.address_space_limit, *env.address_space_limit};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(123);
    }
    const std::string &cwd = env.cwd;
    // Entered after the user change, so the directory must be reachable by that user.
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execve(KAVEL_CLI_PATH, exec.argv.data(), exec.envp.data());
    ::_exit(127);
}

void close_fd(int &fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

const char *kavel_binary() {
    return KAVEL_CLI_PATH;
}

cli_process::cli_process(const std::vector<std::string> &args, const cli_env &env, bool on_terminal,
                         unsigned short columns)
    : terminal_(on_terminal) {
    const exec_args exec(args, environment_of(env, on_terminal));
    if (on_terminal) {
        winsize size{};
        size.ws_col = columns;
        size.ws_row = k_terminal_rows;
        int master = -1;
        pid_ = ::forkpty(&master, nullptr, nullptr, &size);
        if (pid_ < 0) throw std::runtime_error("forkpty failed");
        if (pid_ == 0) exec_kavel(exec, env);
        // The terminal's master side carries both output streams and also takes the typed keys.
        err_fd_ = master;
        return;
    }
    int out[2], err[2];
    // Close-on-exec drops the child's spare pipe ends, while the copies dup2 makes on the standard
    // descriptors stay open across exec.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, STDIN_FILENO);
        if (!env.stdout_path.empty()) {
            // Opened without O_CREAT, so the path must already exist. The output pipe then has no
            // writer after exec and reads as ended.
            const int file = ::open(env.stdout_path.c_str(), O_WRONLY);
            if (file < 0) ::_exit(124);
            ::dup2(file, STDOUT_FILENO);
        } else {
            ::dup2(out[1], STDOUT_FILENO);
        }
        ::dup2(err[1], STDERR_FILENO);
        exec_kavel(exec, env);
    }
    ::close(out[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
    // Kept open so that fill_err_pipe can write into the same pipe. While it is open, standard
    // error does not reach its end.
    err_write_fd_ = err[1];
}

cli_process::~cli_process() {
    // wait() sets pid_ to -1 after reaping, so a finished child's number is not signalled here.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    close_fd(out_fd_);
    close_fd(err_fd_);
    close_fd(err_write_fd_);
}

// Takes one chunk, removes the filler bytes from it and lowers filler_left_ by as many. True means
// bytes arrived, even if they were all filler and nothing was added.
bool cli_process::read_some(int fd, std::string &into) {
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            std::string chunk(buf, static_cast<std::size_t>(n));
            std::size_t filler =
                static_cast<std::size_t>(std::count(chunk.begin(), chunk.end(), k_filler));
            filler_left_ -= std::min(filler, filler_left_);
            chunk.erase(std::remove(chunk.begin(), chunk.end(), k_filler), chunk.end());
            into += chunk;
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        return false;  // end of stream; a terminal whose last writer is gone gives EIO
    }
}

bool cli_process::read_err_until(const std::string &needle) {
    return read_err_until(
        [&needle](const std::string &err) { return err.find(needle) != std::string::npos; });
}

bool cli_process::read_err_until(const std::function<bool(const std::string &)> &done) {
    // Text that earlier calls already read is tested first, so a match there returns without
    // waiting.
    while (!done(err_)) {
        // A guard against a hang, not a measure of speed.
        pollfd ready{err_fd_, POLLIN, 0};
        // The limit applies to each wait for more output, not to the whole call.
        if (::poll(&ready, 1, k_read_guard_ms) <= 0) return false;
        if (!read_some(err_fd_, err_)) return false;
    }
    return true;
}

void cli_process::fill_err_pipe() {
    if (terminal_ || err_write_fd_ < 0) throw std::logic_error("no pipe to fill");
    ::fcntl(err_write_fd_, F_SETPIPE_SZ, 4096);
    // A description of its own, so non-blocking writes do not make the
    // command's standard error non-blocking too.
    std::string self = "/proc/self/fd/" + std::to_string(err_write_fd_);
    int fd = ::open(self.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot reopen the pipe");
    // Single-byte writes make filler_left_ an exact count. The loop ends when a write to the full
    // pipe fails instead of blocking; the command's next write to standard error then stalls until
    // something reads.
    const char filler = k_filler;
    while (::write(fd, &filler, 1) == 1) ++filler_left_;
    ::close(fd);
}

// Filler went in first, so it is read first; command output that shares a chunk with it is kept in
// err_.
void cli_process::drain_err() {
    while (filler_left_ > 0) {
        if (!read_some(err_fd_, err_)) break;
    }
}

void cli_process::type(const std::string &keys) {
    if (!terminal_) throw std::logic_error("not on a terminal");
    if (::write(err_fd_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
        throw std::runtime_error("cannot type on the terminal");
}

cli_result cli_process::wait() {
    // With this write end open, the loop below would wait for an end of stream that cannot come
    // before the deadline.
    close_fd(err_write_fd_);
    // A guard against a hang, as for every child of the tests: a run still
    // going at the deadline is killed, and its result says so.
    const auto deadline = std::chrono::steady_clock::now() + k_child_time_limit;
    const auto left_ms = [&] {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Clamped at zero, because poll takes a negative timeout as no limit.
        return static_cast<int>(std::max<long long>(left.count(), 0));
    };
    std::vector<pollfd> fds;
    for (int fd : {out_fd_, err_fd_})
        if (fd >= 0) fds.push_back({fd, POLLIN, 0});
    while (!fds.empty()) {
        const int ready = ::poll(fds.data(), fds.size(), left_ms());
        if (ready == 0) break;  // the deadline
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (auto it = fds.begin(); it != fds.end();) {
            // A hangup also sets revents, so a closed stream gets past this check, and read_some
            // returning false then removes it.
            if (it->revents == 0) {
                ++it;
                continue;
            }
            std::string &into = it->fd == out_fd_ ? out_ : err_;
            if (read_some(it->fd, into)) {
                it->revents = 0;
                ++it;
            } else {
                it = fds.erase(it);
            }
        }
    }
    int status = 0;
    // Closed streams do not prove that the child has ended, so it gets whatever time is left of
    // the same deadline.
    const bool ended = wait_until([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; },
                                  std::chrono::milliseconds(left_ms()));
    if (!ended) {
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        err_ += "\n[the test killed the command: it had not ended within " +
                std::to_string(k_child_time_limit.count()) + " s]\n";
    }
    pid_ = -1;
    cli_result result;
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    // A terminal merges both streams, so everything is reported as out and err stays empty,
    // including the note about a killed command.
    if (terminal_) {
        result.out = err_;
    } else {
        result.out = out_;
        result.err = err_;
    }
    return result;
}

cli_result run_cli(const std::vector<std::string> &args, const cli_env &env) {
    return cli_process(args, env).wait();
}

cli_result run_cli_on_terminal(const std::vector<std::string> &args, const cli_env &env,
                               unsigned short columns) {
    return cli_process(args, env, true, columns).wait();
}

}  // namespace kavel::test
