// Failures of kavel install told with the system's reason and the place the
// user can look at: a full disk while downloading or unpacking, and no
// network, naming where the archives come from and the mirror setting.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/support/cli_fixture.h"
#include "support/fault_child.h"
#include "support/file_tree.h"
#include "support/http_server.h"

namespace kavel::test {
namespace {

constexpr const char *k_archive_url = "/ftp/python/3.12.6/python-3.12.6-embed-amd64.zip";

class cli_install_failure : public cli_mirror_fixture {
   protected:
    // Runs `kavel --root R install 3.12.6` with a memory file system of
    // bytes mounted at dir (seen by the command alone), into which the
    // archive is put first when with_archive; standard error into a file.
    child_outcome install_on_small_disk(const std::string &dir, unsigned long long bytes,
                                        bool with_archive, std::string &err) {
        make_dirs(dir);
        const std::string archive = with_archive ? archive_bytes() : std::string();
        const std::string archive_file = archive_path("3.12.6");
        const std::string downloads = root() + "/downloads";
        const std::string log = path("kavel.log");
        std::vector<std::string> strings = {kavel_binary(), "--root", root(), "install", "3.12.6"};
        std::vector<std::string> environment = {
            "HOME=" + home(), "KAVEL_PYTHON_MIRROR=" + server.origin(), "PATH=/usr/bin:/bin"};
        std::vector<char *> argv, envp;
        for (std::string &s : strings) argv.push_back(s.data());
        argv.push_back(nullptr);
        for (std::string &s : environment) envp.push_back(s.data());
        envp.push_back(nullptr);
        forked_child run([&] {
            if (!mount_small_file_system(dir, bytes)) return 124;
            if (with_archive) {
                ::mkdir(downloads.c_str(), 0755);
                const int fd = ::open(archive_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (fd < 0 || ::write(fd, archive.data(), archive.size()) !=
                                  static_cast<ssize_t>(archive.size()))
                    return 125;
                ::close(fd);
            }
            const int err_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (err_fd < 0 || ::dup2(err_fd, 2) < 0) return 125;
            ::execve(argv[0], argv.data(), envp.data());
            return 127;
        });
        const child_outcome outcome = run.wait();
        err = exists(log) ? read_file(log) : "";
        return outcome;
    }
};

TEST_F(cli_install_failure, a_full_disk_names_the_directory_and_the_reason) {
    server.serve(k_archive_url, archive_bytes());
    std::string err;
    // Downloading: the downloads directory cannot hold the archive.
    const child_outcome download =
        install_on_small_disk(root() + "/downloads", 64 * 1024, false, err);
    if (download.code == 124) GTEST_SKIP() << "no memory file system can be mounted here";
    EXPECT_EQ(download.code, 1) << err;
    EXPECT_NE(err.find("kavel install: cannot write the download into " + root() +
                       "/downloads: No space left on device\n"),
              std::string::npos)
        << err;
    EXPECT_FALSE(exists(version_dir("3.12.6")));

    // Unpacking: the archive fits, what it unpacks to does not.
    std::filesystem::remove_all(root());
    const child_outcome unpack = install_on_small_disk(root(), 400 * 1024, true, err);
    EXPECT_EQ(unpack.code, 1) << err;
    const std::string failed = "kavel install: failed to extract: " + version_dir("3.12.6") + "/";
    EXPECT_NE(err.find(failed), std::string::npos) << err;
    EXPECT_NE(err.find(": No space left on device\n"), std::string::npos) << err;
}

TEST_F(cli_install_failure, no_network_names_the_origin_and_the_mirror_setting) {
    struct offline_case {
        const char *name;
        std::string mirror;  // empty: unset
        std::string shown;   // the origin named
        std::string reason;
        std::string hint;
    };
    const offline_case cases[] = {
        {"a mirror where nothing listens", offline_mirror(), offline_mirror(),
         "Couldn't connect to server",
         "The archives come from the mirror KAVEL_PYTHON_MIRROR names: " + offline_mirror()},
        {"a host that does not resolve", "http://nowhere.invalid", "http://nowhere.invalid",
         "Couldn't resolve host name",
         "The archives come from the mirror KAVEL_PYTHON_MIRROR names: http://nowhere.invalid"},
        {"the site", "", "https://www.python.org", "Couldn't connect to server",
         "Without network access, KAVEL_PYTHON_MIRROR can name a mirror to download from"},
    };
    for (const offline_case &c : cases) {
        SCOPED_TRACE(c.name);
        cli_env run_env = env();
        run_env.vars["KAVEL_PYTHON_MIRROR"] = c.mirror;
        if (c.mirror.empty()) {
            // The site, through a proxy where nothing listens: nothing
            // leaves the machine.
            run_env.vars["KAVEL_PYTHON_MIRROR"] = std::nullopt;
            run_env.vars["https_proxy"] = offline_mirror();
            run_env.vars["HTTPS_PROXY"] = offline_mirror();
        }
        cli_result result = kavel({"install", "3.12.6"}, run_env);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err, "Downloading 3.12.6\nkavel install: download failed: " + c.reason +
                                  " (" + c.shown + ")\n" + c.hint + "\n");
    }
}

}  // namespace
}  // namespace kavel::test
