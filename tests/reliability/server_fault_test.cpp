// Servers that misbehave during a download: they stall and then close, reset
// the connection, send fewer or more bytes than their Content-Length says,
// or no reply at all. Each transfer runs in a child with a bounded wait, so
// that a transfer which never ends fails the test instead of hanging it (the
// library sets no time limit of its own).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "catalogue/release_cache.h"
#include "core/curl_api.h"
#include "kavel.h"
#include "support/fault_child.h"
#include "support/fault_fixture.h"
#include "support/fault_server.h"
#include "support/file_tree.h"
#include "support/message_format.h"

namespace {

using namespace std::chrono_literals;
using kavel::test::child_end;
using kavel::test::exists;
using kavel::test::fault_server;
using kavel::test::format;
using kavel::test::http_head;
using kavel::test::read_file;
using kavel::test::reply_ending;
using kavel::test::scripted_reply;
using kavel::test::write_file;
namespace fs = std::filesystem;

std::string curl_text(CURLcode code) {
    const kavel::curl_api *curl = kavel::curl_api_get();
    return curl ? curl->easy_strerror(code) : "libcurl not loaded";
}

long long length_of(const std::string &body) {
    return static_cast<long long>(body.size());
}

class server_fault : public kavel::test::fault_storage {
   protected:
    // kavel_install in a child; its last error, or why there is none.
    std::string install_in_child() {
        kavel::test::forked_child child([&] {
            kavel_init(root().c_str());
            const int result = kavel_install("3.12.6", nullptr, nullptr);
            kavel::test::report_to_parent(kavel_last_error());
            return result == -1 ? 1 : 0;
        });
        const auto outcome = child.wait(30s);
        if (outcome.how == child_end::timed_out) return "the install did not end";
        if (outcome.how != child_end::exited || outcome.code != 1)
            return "the install did not fail: " + outcome.report;
        return outcome.report;
    }
};

TEST_F(server_fault, every_broken_transfer_fails_with_libcurls_reason_and_leaves_nothing) {
    const std::string body = kavel::test::package_zip();
    const std::string half = body.substr(0, body.size() / 2);
    struct fault_case {
        const char *what;
        scripted_reply reply;
        CURLcode reason;
    };
    const fault_case k_cases[] = {
        {"fewer bytes than the Content-Length, then a close",
         {.head = http_head(200, length_of(body)), .body = half},
         CURLE_PARTIAL_FILE},
        {"a stall half-way, then a close",
         {.head = http_head(200, length_of(body)), .body = half, .stall = 1500ms},
         CURLE_PARTIAL_FILE},
        {"a reset half-way",
         {.head = http_head(200, length_of(body)), .body = half, .ending = reply_ending::reset},
         CURLE_RECV_ERROR},
        {"a reset after a slow start",
         {.head = http_head(200, length_of(body)),
          .body = half,
          .chunk = 4096,
          .pause = 2ms,
          .ending = reply_ending::reset},
         CURLE_RECV_ERROR},
        {"a close before any reply", {}, CURLE_GOT_NOTHING},
        {"a reset before any reply",
         {.head = "", .body = "", .ending = reply_ending::reset},
         CURLE_RECV_ERROR},
        {"a Content-Length that is no number",
         {.head = "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n", .body = half},
         CURLE_WEIRD_SERVER_REPLY},
    };
    fault_server server;
    server.use_as_python_mirror(environment);
    for (const auto &c : k_cases) {
        SCOPED_TRACE(c.what);
        server.reply(c.reply);
        EXPECT_EQ(install_in_child(), format("curl failed: %s", curl_text(c.reason).c_str()));
        EXPECT_TRUE(fs::is_empty(downloads_dir()));
        EXPECT_FALSE(exists(version_dir("3.12.6")));
    }

    // The same server, mended, serves the next install.
    server.reply({.head = http_head(200, length_of(body)), .body = body});
    ASSERT_EQ(kavel_install("3.12.6", nullptr, nullptr), 0) << kavel_last_error();
    expect_package_installed();
}

// A server that declares fewer bytes than it sends is believed: the archive
// holds what the server called the whole body. It cannot be opened as an
// archive, which is said plainly, and it stays, as every such archive does,
// until it is removed; then the next install downloads it afresh.
TEST_F(server_fault, short_content_length_is_believed_and_the_cut_archive_is_reported) {
    const std::string body = kavel::test::package_zip();
    fault_server server;
    server.use_as_python_mirror(environment);
    server.reply({.head = http_head(200, length_of(body) / 2), .body = body});

    EXPECT_EQ(install_in_child(),
              format("miniz failed to open zip archive: %s", archive().c_str()));
    EXPECT_EQ(read_file(archive()), body.substr(0, body.size() / 2));
    EXPECT_FALSE(exists(version_dir("3.12.6")));

    fs::remove(archive());
    server.reply({.head = http_head(200, length_of(body)), .body = body});
    ASSERT_EQ(kavel_install("3.12.6", nullptr, nullptr), 0) << kavel_last_error();
    expect_package_installed();
}

// The release index behind the same faults: a stale release cache file is
// answered unchanged, and no download file is left beside it.
TEST_F(server_fault, release_listing_keeps_its_stale_cache_through_a_broken_transfer) {
    const std::string index =
        R"([{"name":"Python 3.12.6","release_date":"2024-09-07","pre_release":false}])";
    fault_server server;
    const std::string cache = root() + "/" + kavel::release_cache_name(server.origin());
    const std::string stale =
        R"([{"version":"3.11.9","release_date":"2024-04-02","lts":true,"download_url":"x"}])";
    const scripted_reply k_replies[] = {
        {.head = http_head(200, length_of(index)), .body = index.substr(0, 20), .stall = 500ms},
        {.head = http_head(200, length_of(index)),
         .body = index.substr(0, 20),
         .ending = reply_ending::reset},
    };
    server.use_as_python_mirror(environment);
    for (const auto &reply : k_replies) {
        write_file(cache, stale);
        const utimbuf two_days_ago{std::time(nullptr) - 2 * 86400, std::time(nullptr) - 2 * 86400};
        ASSERT_EQ(::utime(cache.c_str(), &two_days_ago), 0);
        server.reply(reply);
        kavel::test::forked_child child([&] {
            kavel_init(root().c_str());
            kavel::test::report_to_parent(kavel_list_remote_json());
            return std::string(kavel_last_error()).rfind("curl failed: ", 0) == 0 ? 0 : 1;
        });
        const auto outcome = child.wait(30s);
        ASSERT_EQ(outcome.how, child_end::exited);
        EXPECT_EQ(outcome.code, 0);
        EXPECT_EQ(outcome.report, stale);
        EXPECT_EQ(read_file(cache), stale);
        EXPECT_FALSE(exists(root() + "/versions_cache.tmp"));
    }
}

}  // namespace
