// Ctrl-C during kavel install leaves nothing that a later install trusts.
//
// The archive download is held half-way by the test's server, so the
// command is known to be downloading; while it unpacks, its first write to
// a full standard error pipe holds it inside the library's progress report.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>

#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "cli/support/cli_fixture.h"
#include "cli/support/gate.h"
#include "support/fault_child.h"
#include "support/file_tree.h"
#include "support/http_server.h"

namespace kavel::test {
namespace {

constexpr const char *k_archive_path = "/ftp/python/3.12.6/python-3.12.6-embed-amd64.zip";

class cli_install_interrupt : public cli_fixture {
   protected:
    cli_install_interrupt() : archive_(archive_bytes()) {}
    ~cli_install_interrupt() override { gate_->open(); }

    // Serves the archive's first half at once and the rest once the gate opens.
    void serve_held_archive() {
        auto held = gate_;
        auto bytes = std::make_shared<std::string>(archive_);
        server_.on(k_archive_path, [held, bytes](const httplib::Request &, httplib::Response &res) {
            res.set_content_provider(
                bytes->size(), "application/zip",
                [held, bytes](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
                    const std::size_t half = bytes->size() / 2;
                    if (offset >= half) held->wait();
                    const std::size_t end = offset < half ? half : bytes->size();
                    sink.write(bytes->data() + offset, std::min(length, end - offset));
                    return true;
                });
        });
    }
    cli_env mirror_env() const {
        cli_env run_env = env();
        run_env.vars["KAVEL_PYTHON_MIRROR"] = server_.origin();
        return run_env;
    }
    std::vector<std::string> install_args() const {
        return {"install", "3.12.6", "--root", root()};
    }
    std::vector<std::string> downloads() const {
        std::vector<std::string> names;
        if (DIR *dir = ::opendir((root() + "/downloads").c_str())) {
            while (const dirent *entry = ::readdir(dir))
                if (entry->d_name[0] != '.') names.push_back(entry->d_name);
            ::closedir(dir);
        }
        return names;
    }
    static bool eventually(const std::function<bool()> &condition) {
        return wait_until(condition, k_child_time_limit);
    }
    // Whether the process's main thread waits in a write to standard error.
    static bool writing_to_stderr(pid_t pid) {
        std::ifstream call("/proc/" + std::to_string(pid) + "/syscall");
        std::string number, fd;
        return call >> number >> fd && number == std::to_string(SYS_write) && fd == "0x2";
    }
    void expect_a_later_install_works() {
        server_.serve(k_archive_path, archive_);
        cli_result again = kavel({"install", "3.12.6"}, mirror_env());
        EXPECT_EQ(again.exit_code, 0) << again.err;
        for (const std::string &file : archive_files())
            EXPECT_TRUE(exists(version_dir("3.12.6") + "/" + file)) << file;
    }

    std::string archive_;
    std::shared_ptr<gate> gate_ = std::make_shared<gate>();
    http_server server_;
};

TEST_F(cli_install_interrupt, ctrl_c_while_downloading_leaves_nothing_a_later_install_keeps) {
    serve_held_archive();
    cli_process install(install_args(), mirror_env(), true);
    // A speed is shown once the first half has arrived.
    ASSERT_TRUE(install.read_err_until(" MiB/s")) << install.err();
    install.type("\x03");
    cli_result result = install.wait();
    gate_->open();

    EXPECT_EQ(result.exit_code, 130);
    EXPECT_NE(result.out.find("kavel install: interrupted"), std::string::npos) << result.out;
    EXPECT_FALSE(exists(version_dir("3.12.6")));
    EXPECT_FALSE(exists(archive_path("3.12.6")));
    // The library removed the file its download was writing, too.
    EXPECT_EQ(downloads(), std::vector<std::string>{});
    expect_a_later_install_works();
    EXPECT_EQ(downloads(), std::vector<std::string>{"python-3.12.6-embed-amd64.zip"});
}

// The library unpacks outside the versions directory, so the command has
// nothing to remove: it stops at once, and the next install unpacks again.
TEST_F(cli_install_interrupt, an_interrupt_while_unpacking_leaves_no_version) {
    serve_held_archive();
    cli_process install(install_args(), mirror_env());
    ASSERT_TRUE(install.read_err_until("Downloading 3.12.6\n"));
    install.fill_err_pipe();
    gate_->open();
    // The first entry is out, and the report after it waits on the full
    // pipe: the command has been told the archive is whole. (Only an entry
    // on disk is no sign of that report.)
    const std::string staging = root() + "/staging";
    ASSERT_TRUE(eventually([&] {
        if (!exists(staging) || !writing_to_stderr(install.pid())) return false;
        for (const std::string &dir : entries_of(staging))
            if (exists(staging + "/" + dir + "/python.exe")) return true;
        return false;
    }));
    ::kill(install.pid(), SIGINT);
    install.drain_err();
    cli_result result = install.wait();

    EXPECT_EQ(result.exit_code, 130);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.ends_with("\nkavel install: interrupted\n")) << result.err;
    EXPECT_FALSE(exists(version_dir("3.12.6")));
    EXPECT_EQ(kavel({"list", "--json"}).out, "[]\n");
    // The complete archive stays for the next install.
    EXPECT_EQ(downloads(), std::vector<std::string>{"python-3.12.6-embed-amd64.zip"});
    EXPECT_EQ(read_file(archive_path("3.12.6")), archive_);
    expect_a_later_install_works();
}

// A version installed again stays in place until the new tree replaces it
// in one step: after Ctrl-C it is as it was, still active.
TEST_F(cli_install_interrupt, ctrl_c_while_reinstalling_puts_the_former_version_back) {
    put_archive("3.12.6");
    ASSERT_EQ(kavel({"install", "3.12.6"}, mirror_env()).exit_code, 0);
    make_active("3.12.6");
    write_file(version_dir("3.12.6") + "/stray.txt", "left by hand");
    ::unlink(archive_path("3.12.6").c_str());  // so that it is downloaded again
    serve_held_archive();

    std::vector<std::string> args = install_args();
    args.insert(args.begin() + 1, "--reinstall");
    cli_process install(args, mirror_env(), true);
    ASSERT_TRUE(install.read_err_until(" MiB/s")) << install.err();
    install.type("\x03");
    cli_result result = install.wait();
    gate_->open();

    EXPECT_EQ(result.exit_code, 130);
    EXPECT_EQ(read_file(version_dir("3.12.6") + "/stray.txt"), "left by hand");
    EXPECT_EQ(kavel({"current"}).out, "3.12.6\n");
    EXPECT_EQ(entries_of(root()),
              (std::vector<std::string>{"current", "downloads", "staging", "versions"}));
}

}  // namespace
}  // namespace kavel::test
