// Runs the built kavel command as a user would: fork and exec, with its own
// environment and working directory, capturing what it prints and how it
// ends.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kavel::test {

// Environment of one run. HOME always points into the test's temporary
// directory and KAVEL_PYTHON_MIRROR at a local address, so a run never
// touches the real home or the network. A value of nullopt removes the name.
struct cli_env {
    std::string home;
    std::string cwd;
    std::map<std::string, std::optional<std::string>> vars;
    // Runs as this user (and group) when set: permission bits stop nobody
    // who runs as root.
    std::optional<uid_t> uid;
    // Standard output to this file (such as /dev/full) instead of a pipe;
    // not on a terminal.
    std::string stdout_path;
    // The command's address space (RLIMIT_AS) in bytes, when set.
    std::optional<unsigned long long> address_space_limit;
};

struct cli_result {
    int exit_code = -1;  // -1 when ended by a signal
    int signal = 0;      // the signal that ended it, or 0
    std::string out;     // standard output (on a terminal: everything)
    std::string err;     // standard error (empty on a terminal)
};

// Standard output and standard error to pipes, standard input from /dev/null.
cli_result run_cli(const std::vector<std::string> &args, const cli_env &env);

inline constexpr unsigned short k_terminal_columns = 100;

// All three standard streams on a pseudo-terminal, 100 columns wide unless
// told otherwise.
cli_result run_cli_on_terminal(const std::vector<std::string> &args, const cli_env &env,
                               unsigned short columns = k_terminal_columns);

// A run the test steers while it goes on: standard output and standard
// error to pipes read as the test asks.
class cli_process {
   public:
    cli_process(const std::vector<std::string> &args, const cli_env &env, bool on_terminal = false,
                unsigned short columns = k_terminal_columns);
    ~cli_process();
    cli_process(const cli_process &) = delete;
    cli_process &operator=(const cli_process &) = delete;

    pid_t pid() const { return pid_; }
    // Reads standard error (on a terminal: the terminal's output) until it
    // holds needle, or until done holds for what was read; false when the
    // stream ends first (or nothing comes for a minute). Everything read so
    // far is kept in err().
    bool read_err_until(const std::string &needle);
    bool read_err_until(const std::function<bool(const std::string &)> &done);
    // Sets standard error's pipe to its smallest size and fills it, so the
    // command's next write to it blocks until drain_err().
    void fill_err_pipe();
    void drain_err();
    // Types on the terminal (only with on_terminal).
    void type(const std::string &keys);
    // Reads the rest of both streams and waits for the end, at most
    // k_child_time_limit (fault_child.h): a run still going then is killed.
    cli_result wait();

    const std::string &err() const { return err_; }

   private:
    bool read_some(int fd, std::string &into);

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;        // read end (or the terminal's master side)
    int err_write_fd_ = -1;  // a copy of the write end, to fill the pipe
    bool terminal_ = false;
    std::string out_;
    std::string err_;
    std::string filler_;  // bytes the test itself put into the pipe
    std::size_t filler_left_ = 0;
};

// The path of the kavel binary under test.
const char *kavel_binary();

}  // namespace kavel::test
