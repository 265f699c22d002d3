// What a download reports while it runs: to a host's ProgressCallback, to a
// phase function, and nothing of libcurl's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "core/download.h"
#include "core/progress.h"
#include "support/download_fixture.h"
#include "support/file_tree.h"

using kavel::test::g_reports;
using kavel::test::patterned_body;
using kavel::test::read_file;
using kavel::test::record_progress;

namespace {

// The tests here use server, dir, out and fetch() of the shared fixture and add nothing of their
// own.
class download_progress : public kavel::test::download_fixture {};

TEST_F(download_progress, reports_rising_percent_to_100_with_the_hosts_pointer) {
    server.serve("/big", patterned_body(8 << 20));
    // One pass hands over a real address and one a null pointer. Any address would do, as it is
    // only compared; the null pass also shows that a missing pointer does not silence the reports.
    for (void *user_data : {static_cast<void *>(&server), static_cast<void *>(nullptr)}) {
        SCOPED_TRACE(user_data ? "host pointer" : "null pointer");
        // The list outlives a pass. Reports left from the first one carry the other pointer and
        // would fail the comparison below.
        g_reports.clear();

        ASSERT_EQ(fetch("/big", record_progress, user_data), 0) << kavel_last_error();
        // Must be fatal: with no reports the loop would check nothing, and back() on an empty
        // vector is undefined.
        ASSERT_FALSE(g_reports.empty());
        double previous = 0;
        for (const auto &report : g_reports) {
            EXPECT_EQ(report.user_data, user_data);
            // Equal neighbours are allowed, since two reports may fall on the same byte count.
            EXPECT_GE(report.percent, previous);
            EXPECT_LE(report.percent, 100.0);
            // An infinite speed, as from a division by zero elapsed seconds, would pass the check
            // for >= 0 on its own.
            EXPECT_TRUE(std::isfinite(report.speed));
            EXPECT_GE(report.speed, 0.0);
            previous = report.percent;
        }
        EXPECT_EQ(g_reports.back().percent, 100.0);
    }
}

struct phase_reports {
    std::vector<kavel_progress> reports;
    // A static function, so it fits a plain function pointer; the object to fill arrives through
    // self. The report is copied, so the checks after the transfer do not depend on how long the
    // pointed-to struct lives.
    static int record(void *self, const kavel_progress *report) {
        static_cast<phase_reports *>(self)->reports.push_back(*report);
        return 0;
    }
};

// A phase function sees every report of the transfer, bytes and all, also
// where the body's length is not known.
TEST_F(download_progress, gives_a_phase_function_the_bytes_received_and_their_total) {
    const std::string body = patterned_body(3 << 20);
    server.serve("/big", body);
    server.on("/chunked", [&body](const httplib::Request &, httplib::Response &res) {
        res.set_chunked_content_provider(
            "application/octet-stream", [&body](std::size_t offset, httplib::DataSink &sink) {
                // The pieces are 64 KiB, so 3 MiB go out in 48 of them, the last starting at
                // offset 3080192. The provider is asked again until done() is called, which must
                // therefore happen with the last piece.
                const std::size_t piece = std::min<std::size_t>(64 * 1024, body.size() - offset);
                sink.write(body.data() + offset, piece);
                if (offset + piece == body.size()) sink.done();
                return true;
            });
    });
    struct length_case {
        const char *path;
        // What the last report must give as total; 0 stands for a length that is not known.
        std::uint64_t total;
    };
    const length_case k_cases[] = {{"/big", body.size()}, {"/chunked", 0}};
    for (const auto &c : k_cases) {
        SCOPED_TRACE(c.path);
        phase_reports log;
        ASSERT_EQ(
            kavel::http_download_to_file(server.url(c.path).c_str(), out.c_str(),
                                         kavel::progress_reporter(&phase_reports::record, &log)),
            0)
            << kavel_last_error();
        EXPECT_EQ(read_file(out), body);
        ASSERT_FALSE(log.reports.empty());
        std::uint64_t previous = 0;
        for (const auto &report : log.reports) {
            EXPECT_EQ(report.phase, KAVEL_PHASE_DOWNLOAD);
            EXPECT_GE(report.done, previous);
            previous = report.done;
            // The branch goes by the report and not by the case, so "/big" may also send early
            // reports without a total. With one, 1572864 of 3145728 bytes must give 50 percent.
            if (report.total == 0) {
                EXPECT_EQ(report.percent, 0.0);
            } else {
                EXPECT_EQ(report.total, c.total);
                EXPECT_DOUBLE_EQ(report.percent, static_cast<double>(report.done) /
                                                     static_cast<double>(report.total) * 100.0);
            }
            EXPECT_GE(report.speed, 0.0);
        }
        // The byte count must reach the full body in both cases, though only "/big" has a total to
        // compare it with.
        EXPECT_EQ(log.reports.back().done, body.size());
        EXPECT_EQ(log.reports.back().total, c.total);
    }
}

TEST_F(download_progress, without_a_callback_libcurls_own_meter_stays_off) {
    server.serve("/big", patterned_body(4 << 20));
    const std::string captured = dir / "stderr.txt";
    // Text still buffered for the real stderr has to go out before the switch, or it would land in
    // the capture file.
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    const int capture = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(capture, 0);
    ::dup2(capture, STDERR_FILENO);

    // The result is only stored here. A fatal check at this point would leave the test with stderr
    // still pointing at the file.
    const int result = fetch("/big");

    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(capture);
    ASSERT_EQ(result, 0) << kavel_last_error();
    // The built-in meter of libcurl writes to stderr, so an empty file shows that it printed
    // nothing.
    EXPECT_EQ(read_file(captured), "");
}

TEST(curl_xfer_cb, reports_nothing_without_a_callback_or_a_known_total) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    kavel::DownloadProgress with_callback{{record_progress, nullptr}, now};
    kavel::DownloadProgress without_callback{{}, now};
    struct silent_case {
        const char *name;
        kavel::DownloadProgress *progress;
        std::int64_t total;
    };
    // Each row must return before a percentage is worked out: 50 of 0 has none, and 50 of -1 would
    // give -5000. The first two rows would otherwise go through a null pointer.
    const silent_case k_cases[] = {
        {"null data", nullptr, 100},
        {"null callback", &without_callback, 100},
        {"total not known yet", &with_callback, 0},
        {"negative total", &with_callback, -1},
    };
    for (const auto &c : k_cases) {
        SCOPED_TRACE(c.name);
        g_reports.clear();
        // The arguments are download total, downloaded, upload total, uploaded, in libcurl's
        // order. A return of 0 lets a transfer go on.
        EXPECT_EQ(kavel::curl_xfer_cb(c.progress, c.total, 50, 0, 0), 0);
        EXPECT_TRUE(g_reports.empty());
    }
}

TEST(curl_xfer_cb, percent_is_not_clamped_and_uploads_are_ignored) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    int marker = 0;
    kavel::DownloadProgress progress{{record_progress, &marker}, now};
    g_reports.clear();

    // 50 of 200 gives 25 percent; the upload numbers would give 99.9 if they were taken by
    // mistake. The next call has 300 of 200, which is passed on as 150.
    EXPECT_EQ(kavel::curl_xfer_cb(&progress, 200, 50, 1000, 999), 0);
    EXPECT_EQ(kavel::curl_xfer_cb(&progress, 200, 300, 0, 0), 0);
    ASSERT_EQ(g_reports.size(), 2u);
    EXPECT_EQ(g_reports[0].user_data, &marker);
    EXPECT_DOUBLE_EQ(g_reports[0].percent, 25.0);
    EXPECT_DOUBLE_EQ(g_reports[1].percent, 150.0);
}

TEST(curl_xfer_cb, speed_is_zero_until_time_has_passed_then_the_average) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // A start that is not in the past leaves no positive elapsed time.
    kavel::DownloadProgress just_started{{record_progress, nullptr},
                                         {now.tv_sec + 3600, now.tv_nsec}};
    kavel::DownloadProgress two_seconds_ago{{record_progress, nullptr},
                                            {now.tv_sec - 2, now.tv_nsec}};
    g_reports.clear();

    kavel::curl_xfer_cb(&just_started, 8 << 20, 4 << 20, 0, 0);
    kavel::curl_xfer_cb(&two_seconds_ago, 8 << 20, 4 << 20, 0, 0);
    ASSERT_EQ(g_reports.size(), 2u);
    EXPECT_EQ(g_reports[0].speed, 0.0);
    // At least 2 s have passed, so 4 MiB give at most 2.0. The lower bound of 1.0 leaves a slow
    // machine almost 2 s more before the check fails.
    EXPECT_LE(g_reports[1].speed, 2.0);  // 4 MiB over at least 2 s
    EXPECT_GT(g_reports[1].speed, 1.0);
}

}  // namespace
