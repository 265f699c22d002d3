// The process is killed outright (SIGKILL) in the middle of an installation;
// a fresh call afterwards must work or fail clearly, and the archive file
// that later installations trust must never be a truncated one.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "kavel.h"
#include "support/fault_child.h"
#include "support/fault_fixture.h"
#include "support/fault_server.h"
#include "support/zip_builder.h"

namespace {

using namespace std::chrono_literals;
using kavel::test::child_end;
using kavel::test::exists;
using kavel::test::fault_server;
using kavel::test::forked_child;
using kavel::test::read_file;
using kavel::test::wait_until;
using kavel::test::write_file;
namespace fs = std::filesystem;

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
    std::size_t files_unpacked() const {
        std::size_t count = 0;
        std::error_code gone;
        for (auto it = fs::recursive_directory_iterator(version_dir("3.12.6"), gone);
             it != fs::recursive_directory_iterator(); it.increment(gone))
            count += it->is_regular_file(gone);
        return count;
    }
};

// The host's callback takes a moment per entry, so that the kill lands in
// the middle of the unpacking.
void slow_host(void *, double, double) {
    std::this_thread::sleep_for(1ms);
}

TEST_F(killed, during_a_slow_download_leaves_no_archive_a_later_install_trusts) {
    const std::string body = kavel::test::package_zip();
    fault_server server;
    server.reply({.head = kavel::test::http_head(200, static_cast<long long>(body.size())),
                  .body = body,
                  .chunk = 16 * 1024,
                  .pause = 20ms});
    server.use_as_python_mirror();

    forked_child child([&] {
        kavel_init(root().c_str());
        return kavel_install("3.12.6", nullptr, nullptr) == 0 ? 0 : 1;
    });
    // Killed once a quarter of the body is on its way, whatever the client
    // has buffered of it.
    ASSERT_TRUE(wait_until([&] { return server.body_bytes_sent() >= body.size() / 4; }, 20s))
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

TEST_F(killed, while_unpacking_keeps_the_archive_whole_and_reinstalling_completes_the_version) {
    constexpr int k_entries = 600;
    kavel::test::zip_builder builder;
    for (int i = 0; i < k_entries; ++i)
        builder.file("Lib/module" + std::to_string(i) + ".py", kavel::test::noisy_bytes(8192, i));
    builder.write(archive());
    const std::string archive_bytes = read_file(archive());

    forked_child child([&] {
        kavel_init(root().c_str());
        return kavel_install("3.12.6", &slow_host, nullptr) == 0 ? 0 : 1;
    });
    ASSERT_TRUE(wait_until([&] { return files_unpacked() >= 20; }, 20s));
    child.kill(SIGKILL);
    const auto outcome = child.wait();
    ASSERT_EQ(outcome.how, child_end::killed) << "the install ended before it was killed";
    EXPECT_LT(files_unpacked(), static_cast<std::size_t>(k_entries));
    EXPECT_EQ(read_file(archive()), archive_bytes);

    // What the kill left counts as installed: the next install says so and
    // enables site imports; uninstalling and installing again unpacks it
    // whole from the kept archive, without a download.
    EXPECT_EQ(kavel_install("3.12.6", nullptr, nullptr), 0) << kavel_last_error();
    EXPECT_TRUE(fs::is_directory(version_dir("3.12.6") + "/Scripts"));
    ASSERT_EQ(kavel_uninstall("3.12.6"), 0) << kavel_last_error();
    ASSERT_EQ(kavel_install("3.12.6", nullptr, nullptr), 0) << kavel_last_error();
    EXPECT_EQ(files_unpacked(), static_cast<std::size_t>(k_entries) + 1);  // and the path file
    for (int i = 0; i < k_entries; i += 97)
        EXPECT_EQ(read_file(version_dir("3.12.6") + "/Lib/module" + std::to_string(i) + ".py"),
                  kavel::test::noisy_bytes(8192, i));
    EXPECT_EQ(read_file(archive()), archive_bytes);
}

}  // namespace
