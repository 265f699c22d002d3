// The process is killed outright (SIGKILL) in the middle of an installation;
// a fresh call afterwards must work or fail clearly, and the archive file
// that later installations trust must never be a truncated one.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <thread>

#include "kavel.h"
#include "support/fault_child.h"
#include "support/fault_fixture.h"
#include "support/fault_server.h"
#include "support/file_tree.h"
#include "support/noisy_bytes.h"
#include "support/zip_builder.h"

namespace {

using kavel::test::child_end;
using kavel::test::exists;
using kavel::test::fault_server;
using kavel::test::forked_child;
using kavel::test::read_file;
using kavel::test::wait_until;
using kavel::test::write_file;
namespace fs = std::filesystem;

// A ProgressCallback writing one byte per report to the pipe at user_data.
void tell_parent(void *pipe_fd, double, double) {
    const char byte = 'e';
    [[maybe_unused]] const ssize_t ignored = ::write(*static_cast<int *>(pipe_fd), &byte, 1);
}

class killed : public kavel::test::fault_storage {
   protected:
    // Bytes of the files in the downloads directory besides the archive; the
    // child may rename or remove them at any moment.
    std::uintmax_t partial_download_bytes() const {
        std::uintmax_t bytes = 0;
        std::error_code gone;
        for (const auto &entry : fs::directory_iterator(downloads_dir(), gone)) {
            const std::uintmax_t size = fs::file_size(entry.path(), gone);
            if (!gone && entry.path() != archive()) bytes += size;
        }
        return bytes;
    }
    // Regular files in the version directory, but for the temporary file of
    // a path file being written when the kill came: the next writer of that
    // path file removes it.
    std::size_t files_unpacked() const {
        std::size_t count = 0;
        std::error_code gone;
        for (auto it = fs::recursive_directory_iterator(version_dir("3.12.6"), gone);
             it != fs::recursive_directory_iterator(); it.increment(gone))
            count += it->is_regular_file(gone) &&
                     it->path().filename().string().find("._pth.part-") == std::string::npos;
        return count;
    }
};

TEST_F(killed, during_a_slow_download_leaves_no_archive_a_later_install_trusts) {
    const std::string body = kavel::test::package_zip();
    fault_server server;
    server.reply({.head = kavel::test::http_head(200, static_cast<long long>(body.size())),
                  .body = body,
                  .chunk = 16 * 1024,
                  .hold_at = body.size() / 4});
    server.use_as_python_mirror(environment);

    forked_child child([&] {
        kavel_init(root().c_str());
        return kavel_install("3.12.6", nullptr, nullptr) == 0 ? 0 : 1;
    });
    // Killed once a quarter of the body is on its way, whatever the client
    // has buffered of it; the rest is held until then.
    ASSERT_TRUE(wait_until([&] { return server.holding(); }, kavel::test::k_child_time_limit))
        << "the download did not start";
    child.kill(SIGKILL);
    const auto outcome = child.wait();
    ASSERT_EQ(outcome.how, child_end::killed) << "the install ended before it was killed";

    EXPECT_FALSE(exists(archive()));
    EXPECT_FALSE(exists(version_dir("3.12.6")));
    EXPECT_LT(partial_download_bytes(), body.size());
    for (const auto &entry : fs::directory_iterator(downloads_dir()))
        EXPECT_EQ(entry.path().filename().string().rfind("python-3.12.6-embed-amd64.zip.part-", 0),
                  0u)
            << entry.path();

    server.reply(
        {.head = kavel::test::http_head(200, static_cast<long long>(body.size())), .body = body});
    ASSERT_EQ(kavel_install("3.12.6", nullptr, nullptr), 0) << kavel_last_error();
    EXPECT_EQ(read_file(archive()), body);
    expect_package_installed();
}

// Each round kills an install at a random moment of its unpacking: the
// child tells the test of every entry it has written, and is killed once a
// randomly chosen number of them is out (sometimes after the last, so that
// a kill also lands around the final rename). The version directory is then
// complete or absent, never partial.
TEST_F(killed, at_random_moments_while_unpacking_never_leaves_a_partial_version) {
    constexpr int k_entries = 200;
    constexpr int k_rounds = 16;
    kavel::test::zip_builder builder;
    for (int i = 0; i < k_entries; ++i)
        builder.file("Lib/pkg" + std::to_string(i % 10) + "/module" + std::to_string(i) + ".py",
                     kavel::test::noisy_bytes(4096, static_cast<std::uint32_t>(i)));
    builder.write(archive());
    const std::string archive_bytes = read_file(archive());
    // Every file of the archive; the path file that site imports add comes
    // after the rename, so a kill may fall before it.
    const auto expect_whole = [&] {
        const bool site_file = exists(version_dir("3.12.6") + "/python312._pth");
        EXPECT_EQ(files_unpacked(), static_cast<std::size_t>(k_entries) + site_file);
        for (int i = 0; i < k_entries; i += 13)
            EXPECT_EQ(read_file(version_dir("3.12.6") + "/Lib/pkg" + std::to_string(i % 10) +
                                "/module" + std::to_string(i) + ".py"),
                      kavel::test::noisy_bytes(4096, static_cast<std::uint32_t>(i)));
    };

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> entries_before_kill(1, k_entries + 5);
    int killed_mid_unpack = 0;
    for (int round = 0; round < k_rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        fs::remove_all(version_dir("3.12.6"));
        int reports[2];
        ASSERT_EQ(::pipe(reports), 0);
        forked_child child([&] {
            ::close(reports[0]);
            kavel_init(root().c_str());
            return kavel_install("3.12.6", &tell_parent, &reports[1]) == 0 ? 0 : 1;
        });
        ::close(reports[1]);
        const int wanted = entries_before_kill(random);
        char byte;
        for (int seen = 0; seen < wanted && ::read(reports[0], &byte, 1) == 1;) ++seen;
        child.kill(SIGKILL);
        const auto outcome = child.wait();
        ::close(reports[0]);

        if (exists(version_dir("3.12.6"))) {
            expect_whole();
        } else {
            ASSERT_EQ(outcome.how, child_end::killed);
            ++killed_mid_unpack;
        }
        EXPECT_EQ(read_file(archive()), archive_bytes);
        EXPECT_EQ(kavel_list_installed_json()[1] == ']',
                  !exists(version_dir("3.12.6")));  // a half-done tree is never listed
    }
    EXPECT_GT(killed_mid_unpack, 0);

    // The next install completes the version and removes what the killed
    // ones left staged.
    fs::remove_all(version_dir("3.12.6"));
    ASSERT_EQ(kavel_install("3.12.6", nullptr, nullptr), 0) << kavel_last_error();
    expect_whole();
    EXPECT_TRUE(exists(version_dir("3.12.6") + "/python312._pth"));
    EXPECT_EQ(staged(), std::vector<std::string>{});
}

}  // namespace
