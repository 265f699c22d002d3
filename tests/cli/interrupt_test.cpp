// Signals while the command works: the handler only asks the library to
// stop, so nothing but the library's own unfinished work goes, whatever
// the user has open beneath the storage root; a reinstall that dies, or
// whose output pipe closes, leaves the version installed and "current"
// resolving.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cli/support/cli_fixture.h"
#include "cli/support/gate.h"
#include "support/fault_child.h"
#include "support/file_tree.h"
#include "support/http_server.h"

namespace kavel::test {
namespace {

constexpr const char *k_archive_url = "/ftp/python/3.12.6/python-3.12.6-embed-amd64.zip";
constexpr const char *k_index_url = "/api/v2/downloads/release/";

// argv and envp made before the fork: the child of a threaded test only
// opens, duplicates and executes.
struct command_line {
    command_line(std::vector<std::string> args, std::vector<std::string> environment)
        : args_(std::move(args)), environment_(std::move(environment)) {
        argv.push_back(const_cast<char *>(kavel_binary()));
        for (std::string &arg : args_) argv.push_back(arg.data());
        argv.push_back(nullptr);
        for (std::string &entry : environment_) envp.push_back(entry.data());
        envp.push_back(nullptr);
    }
    std::vector<std::string> args_, environment_;
    std::vector<char *> argv, envp;
};

// A signal sent to pid has been taken by one of its threads, so one sent
// after it is a signal of its own: two that wait at once are merged.
bool taken(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("ShdPnd:"))
            return ((std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1) == 0;
    return false;
}

class cli_interrupt : public cli_mirror_fixture {
   protected:
    ~cli_interrupt() override { held_->open(); }

    // Serves body's first half at once, then waits for the gate; half_sent
    // opens once the first half is out.
    void serve_held(const char *path, const std::string &body) {
        auto held = held_, half_sent = half_sent_;
        auto bytes = std::make_shared<const std::string>(body);
        server.on(path, [=](const httplib::Request &, httplib::Response &res) {
            res.set_content_provider(
                bytes->size(), "application/octet-stream",
                [=](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
                    const std::size_t half = bytes->size() / 2;
                    if (offset >= half) {
                        half_sent->open();
                        held->wait();
                    }
                    const std::size_t end = offset < half ? half : bytes->size();
                    sink.write(bytes->data() + offset, std::min(length, end - offset));
                    return true;
                });
        });
    }
    std::vector<std::string> environment() const {
        return {"HOME=" + home(), "KAVEL_PYTHON_MIRROR=" + server.origin(), "PATH=/usr/bin:/bin"};
    }
    // 3.12.6 installed and active, with a file only this tree holds; the
    // archive is gone, so a reinstall downloads it.
    void install_marked() {
        put_archive("3.12.6");
        ASSERT_EQ(kavel({"install", "3.12.6"}, mirror_env()).exit_code, 0);
        make_active("3.12.6");
        write_file(version_dir("3.12.6") + "/marker.txt", "the former tree");
        ::unlink(archive_path("3.12.6").c_str());
    }
    void expect_installed_and_current() const {
        struct stat status;
        EXPECT_EQ(::stat((root() + "/current/python.exe").c_str(), &status), 0);
        EXPECT_TRUE(exists(version_dir("3.12.6") + "/python.exe"));
        EXPECT_EQ(kavel({"current"}).out, "3.12.6\n");
        EXPECT_EQ(kavel({"list", "--json"}).exit_code, 0);
    }

    std::shared_ptr<gate> held_ = std::make_shared<gate>();
    std::shared_ptr<gate> half_sent_ = std::make_shared<gate>();
};

struct open_files_case {
    const char *name;
    std::vector<std::string> args;
    const char *path;  // what the server holds half-way
    int signal;
};

// The issue's reproduction: (exec 3>>R/notes.txt; kavel --root R install V
// 2>R/kavel.log & sleep 1; kill -INT $!) must leave both files.
TEST_F(cli_interrupt, files_the_user_has_open_beneath_the_root_survive) {
    const std::string release_index =
        R"([{"name":"Python 3.12.6","release_date":"2024-09-06","pre_release":false}])";
    const open_files_case cases[] = {
        {"install, Ctrl-C", {"install", "3.12.6"}, k_archive_url, SIGINT},
        {"install, SIGTERM", {"install", "3.12.6"}, k_archive_url, SIGTERM},
        {"list --remote, Ctrl-C", {"list", "--remote"}, k_index_url, SIGINT},
        {"list --remote, SIGTERM", {"list", "--remote", "--refresh"}, k_index_url, SIGTERM},
    };
    for (const open_files_case &c : cases) {
        SCOPED_TRACE(c.name);
        held_ = std::make_shared<gate>();
        half_sent_ = std::make_shared<gate>();
        serve_held(c.path, c.path == k_archive_url ? archive_bytes() : release_index);
        make_dirs(root() + "/versions");
        make_dirs(root() + "/downloads");
        write_file(root() + "/notes.txt", "mine\n");
        std::vector<std::string> args = {"--root", root()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const command_line run(args, environment());
        const std::string notes = root() + "/notes.txt", log = root() + "/kavel.log";
        forked_child kavel_run([&] {
            const int kept = ::open(notes.c_str(), O_WRONLY | O_APPEND);
            const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (kept < 0 || err < 0 || ::dup2(kept, 3) < 0 || ::dup2(err, 2) < 0) return 125;
            ::execve(run.argv[0], run.argv.data(), run.envp.data());
            return 127;
        });
        half_sent_->wait();
        kavel_run.kill(c.signal);
        const child_outcome outcome = kavel_run.wait();
        held_->open();

        EXPECT_EQ(outcome.how, child_end::exited);
        EXPECT_EQ(outcome.code, 128 + c.signal);
        EXPECT_EQ(read_file(notes), "mine\n");
        EXPECT_NE(read_file(log).find("kavel " + c.args[0] + ": interrupted\n"), std::string::npos)
            << read_file(log);
        // The library took its unfinished download away, and nothing else.
        EXPECT_EQ(entries_of(root() + "/downloads"), std::vector<std::string>{});
        EXPECT_FALSE(exists(version_dir("3.12.6")));
        std::filesystem::remove_all(root());
    }
}

// `kavel install --reinstall V 2>&1 | head -c1`: the reader goes after one
// byte, and the install goes on to its end instead of dying of SIGPIPE.
TEST_F(cli_interrupt, a_reinstall_whose_output_pipe_closes_completes) {
    install_marked();
    serve_held(k_archive_url, archive_bytes());
    int pipe_fds[2];
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    const command_line run({"--root", root(), "install", "--reinstall", "3.12.6"}, environment());
    forked_child kavel_run([&] {
        if (::dup2(pipe_fds[1], 1) < 0 || ::dup2(pipe_fds[1], 2) < 0) return 125;
        ::execve(run.argv[0], run.argv.data(), run.envp.data());
        return 127;
    });
    ::close(pipe_fds[1]);
    char first = 0;
    ASSERT_EQ(::read(pipe_fds[0], &first, 1), 1);
    ::close(pipe_fds[0]);  // as head -c1 does
    held_->open();
    const child_outcome outcome = kavel_run.wait();

    EXPECT_EQ(outcome.how, child_end::exited) << "ended by signal " << outcome.code;
    expect_installed_and_current();
    EXPECT_FALSE(exists(version_dir("3.12.6") + "/marker.txt"));  // the new tree is in place
}

// A terminal that closes (SIGHUP) or a kill (SIGKILL) in the middle of a
// reinstall leaves the former tree, whole and active.
TEST_F(cli_interrupt, a_reinstall_hung_up_or_killed_leaves_the_former_version) {
    for (const int signal : {SIGHUP, SIGKILL}) {
        SCOPED_TRACE(signal == SIGHUP ? "SIGHUP" : "SIGKILL");
        install_marked();
        held_ = std::make_shared<gate>();
        half_sent_ = std::make_shared<gate>();
        serve_held(k_archive_url, archive_bytes());
        cli_process reinstall({"install", "--reinstall", "3.12.6", "--root", root()}, mirror_env());
        half_sent_->wait();
        ::kill(reinstall.pid(), signal);
        const cli_result result = reinstall.wait();
        held_->open();

        if (signal == SIGHUP) {
            EXPECT_EQ(result.exit_code, 128 + SIGHUP);
        } else {
            EXPECT_EQ(result.signal, SIGKILL);
        }
        expect_installed_and_current();
        EXPECT_EQ(read_file(version_dir("3.12.6") + "/marker.txt"), "the former tree");
        // What the killed process left is the next one's to clear.
        EXPECT_EQ(kavel({"install", "--reinstall", "3.12.6"}, mirror_env()).exit_code, 0);
        expect_installed_and_current();
    }
}

// Ctrl-C once the archive is whole and checked, before anything is
// unpacked, while the command's next line waits on a full pipe. Once the
// pipe drains, the command gets back to the library's answer; stuck on its
// output, it cannot, and a second Ctrl-C ends it at once. Either way the
// archive is kept for the next install.
TEST_F(cli_interrupt, ctrl_c_right_after_the_download_keeps_the_archive) {
    struct after_download_case {
        const char *name;
        int interrupts;
        bool drain_first;  // lets the command get on with its output before the wait
        const char *last_words;
    };
    const after_download_case cases[] = {
        {"once, then the pipe drained", 1, true, "kavel install: interrupted\n"},
        {"twice, while stuck on its output", 2, false,
         "kavel: interrupted again, stopping at once\n"},
    };
    for (const after_download_case &c : cases) {
        SCOPED_TRACE(c.name);
        held_ = std::make_shared<gate>();
        half_sent_ = std::make_shared<gate>();
        serve_held(k_archive_url, archive_bytes());
        cli_process install({"install", "3.12.6", "--root", root()}, mirror_env());
        ASSERT_TRUE(install.read_err_until("Downloading 3.12.6\n"));
        // The next line (what the check found) waits on a full pipe.
        install.fill_err_pipe();
        held_->open();
        ASSERT_TRUE(wait_until([&] { return exists(archive_path("3.12.6")); }, k_child_time_limit));
        for (int i = 0; i < c.interrupts; ++i) {
            ::kill(install.pid(), SIGINT);
            ASSERT_TRUE(
                wait_until([&] { return taken(install.pid(), SIGINT); }, k_child_time_limit));
        }
        if (c.drain_first) install.drain_err();
        const cli_result result = install.wait();

        EXPECT_EQ(result.exit_code, 130);
        EXPECT_TRUE(result.err.ends_with(c.last_words)) << result.err;
        EXPECT_EQ(read_file(archive_path("3.12.6")), archive_bytes());
        EXPECT_FALSE(exists(version_dir("3.12.6")));
        // Installed from the kept archive, without the network.
        server.serve(k_archive_url, "", 404);
        EXPECT_EQ(kavel({"install", "3.12.6"}, mirror_env()).exit_code, 0);
        std::filesystem::remove_all(root());
    }
}

}  // namespace
}  // namespace kavel::test
