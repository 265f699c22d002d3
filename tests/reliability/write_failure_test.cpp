// Writes that fail part-way, as on a full disk: the installing process may
// grow no file beyond a limit (RLIMIT_FSIZE, with SIGXFSZ ignored so that the
// write itself fails). Each failure is reported with its own message and
// leaves nothing that a later installation would take for complete.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/curl_api.h"
#include "kavel.h"
#include "support/fault_child.h"
#include "support/fault_fixture.h"
#include "support/file_tree.h"
#include "support/http_server.h"
#include "support/message_format.h"
#include "support/noisy_bytes.h"
#include "support/zip_builder.h"

namespace {

using kavel::test::child_end;
using kavel::test::exists;
using kavel::test::forked_child;
using kavel::test::format;
using kavel::test::read_file;
namespace fs = std::filesystem;

constexpr unsigned long long k_file_size_limit = 64 * 1024;

class write_failure : public kavel::test::fault_storage {
   protected:
    // Installs 3.12.6 in a child whose files may not outgrow the limit; the
    // child reports the last error.
    kavel::test::child_outcome install_with_limited_files() {
        forked_child child([&] {
            if (!kavel::test::limit_file_size(k_file_size_limit)) return 2;
            kavel_init(root().c_str());
            const int result = kavel_install("3.12.6", nullptr, nullptr);
            kavel::test::report_to_parent(kavel_last_error());
            return result == -1 ? 1 : 0;
        });
        return child.wait();
    }
};

TEST_F(write_failure, mid_download_is_reported_by_libcurl_and_leaves_no_archive) {
    const std::string body = kavel::test::package_zip();
    ASSERT_GT(body.size(), k_file_size_limit);
    kavel::test::http_server server;
    server.serve(kavel::test::k_archive_url_path, body);
    server.use_as_python_mirror(environment);

    const auto outcome = install_with_limited_files();
    ASSERT_EQ(outcome.how, child_end::exited);
    EXPECT_EQ(outcome.code, 1);
    const kavel::curl_api *curl = kavel::curl_api_get();
    ASSERT_NE(curl, nullptr);
    EXPECT_EQ(outcome.report, format("curl failed: %s", curl->easy_strerror(CURLE_WRITE_ERROR)));
    EXPECT_TRUE(fs::is_empty(downloads_dir()));
    EXPECT_FALSE(exists(version_dir("3.12.6")));

    ASSERT_EQ(kavel_install("3.12.6", nullptr, nullptr), 0) << kavel_last_error();
    EXPECT_EQ(read_file(archive()), body);
    expect_package_installed();
}

// A storage root on a file system that fills up: the message stays as
// documented, and the cause is the system's own reason.
TEST_F(write_failure, a_full_disk_is_named_as_the_cause) {
    constexpr unsigned long long k_disk_bytes = 640 * 1024;
    const std::string big = kavel::test::noisy_bytes(400 * 1024);
    const std::string archive_bytes = kavel::test::zip_bytes(
        kavel::test::zip_builder().file("python312.dll", big, kavel::test::zip_method::stored));
    kavel::test::http_server server;
    server.serve(kavel::test::k_archive_url_path, kavel::test::package_zip());
    server.use_as_python_mirror(environment);
    const kavel::curl_api *curl = kavel::curl_api_get();
    ASSERT_NE(curl, nullptr);
    struct full_case {
        const char *what;
        bool archive_kept;  // false: downloaded, and larger than the disk
        std::string message;
        int category;
    };
    const full_case k_cases[] = {
        {"downloading", false, format("curl failed: %s", curl->easy_strerror(CURLE_WRITE_ERROR)),
         KAVEL_ERROR_FILE_SYSTEM},
        {"unpacking", true,
         format("Failed to extract: %s/python312.dll", version_dir("3.12.6").c_str()),
         KAVEL_ERROR_FILE_SYSTEM},
    };
    for (const auto &c : k_cases) {
        SCOPED_TRACE(c.what);
        forked_child child([&] {
            if (!kavel::test::mount_small_file_system(root(), k_disk_bytes)) return 2;
            kavel_init(root().c_str());
            if (c.archive_kept) kavel::test::write_file(archive(), archive_bytes);
            const int result = kavel_install("3.12.6", nullptr, nullptr);
            kavel::test::report_to_parent(std::string(kavel_last_error()) + "\n" +
                                          std::to_string(kavel_last_error_category()) + "\n" +
                                          kavel_last_error_cause());
            return result == -1 ? 1 : 0;
        });
        const auto outcome = child.wait();
        ASSERT_EQ(outcome.how, child_end::exited);
        if (outcome.code == 2) GTEST_SKIP() << "no file system of its own can be mounted here";
        EXPECT_EQ(outcome.code, 1);
        EXPECT_EQ(outcome.report,
                  c.message + "\n" + std::to_string(c.category) + "\nNo space left on device");
    }
}

TEST_F(write_failure, mid_unpack_names_the_entry_and_keeps_the_archive) {
    kavel::test::zip_builder()
        .file("LICENSE.txt", "license")
        .file("python312.dll", kavel::test::noisy_bytes(1 << 20))
        .file("python.exe", "MZ launcher")
        .write(archive());
    const std::string archive_bytes = read_file(archive());

    const auto outcome = install_with_limited_files();
    ASSERT_EQ(outcome.how, child_end::exited);
    EXPECT_EQ(outcome.code, 1);
    EXPECT_EQ(outcome.report,
              format("Failed to extract: %s/python312.dll", version_dir("3.12.6").c_str()));
    EXPECT_EQ(read_file(archive()), archive_bytes);
    EXPECT_FALSE(exists(version_dir("3.12.6")));  // nothing half unpacked
    EXPECT_EQ(staged(), std::vector<std::string>{});

    // The next install, with room to write, unpacks it from the same archive.
    ASSERT_EQ(kavel_install("3.12.6", nullptr, nullptr), 0) << kavel_last_error();
    EXPECT_EQ(read_file(version_dir("3.12.6") + "/python312.dll"),
              kavel::test::noisy_bytes(1 << 20));
    EXPECT_EQ(read_file(version_dir("3.12.6") + "/python.exe"), "MZ launcher");
}

}  // namespace
