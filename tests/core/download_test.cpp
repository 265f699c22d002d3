#include "core/download.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/curl_api.h"
#include "core/sha256.h"
#include "core/state.h"
#include "support/entry_lock.h"
#include "support/fault_child.h"
#include "support/file_tree.h"
#include "support/http_server.h"
#include "support/storage_fixture.h"
#include "support/temp_dir.h"

using kavel::test::closed_local_port;
using kavel::test::entries_of;
using kavel::test::exists;
using kavel::test::http_server;
using kavel::test::read_file;
using kavel::test::temp_dir;
using kavel::test::write_file;

namespace {

// Bytes of every value, so a body that is cut or altered shows.
std::string patterned_body(std::size_t size) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 31 + i / 251) % 256);
    return body;
}

std::string curl_text(CURLcode code) {
    return kavel::curl_api_get()->easy_strerror(code);
}

struct progress_report {
    void *user_data;
    double percent;
    double speed;
};

std::vector<progress_report> g_reports;

void record_progress(void *user_data, double percent, double speed) {
    g_reports.push_back({user_data, percent, speed});
}

class download : public ::testing::Test {
   protected:
    void SetUp() override { g_reports.clear(); }

    int fetch(const std::string &path, ProgressCallback callback = nullptr,
              void *user_data = nullptr) {
        return kavel::http_download_to_file(server.url(path).c_str(), out.c_str(), callback,
                                            user_data);
    }

    temp_dir dir;
    const std::string out = dir / "out.bin";
    http_server server;
};

TEST_F(download, writes_a_body_of_known_length) {
    const std::string body = patterned_body(1 << 20);
    server.serve("/archive.zip", body);

    ASSERT_EQ(fetch("/archive.zip?x=1"), 0) << kavel_last_error();
    EXPECT_EQ(read_file(out), body);
    EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"out.bin"});  // no temporary left
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/archive.zip?x=1");
    EXPECT_EQ(requests[0].user_agent, "quendrel-kavel/1.0");
}

TEST_F(download, writes_a_chunked_body_without_progress_reports) {
    const std::string body = patterned_body(300000);
    server.on("/chunked", [&body](const httplib::Request &, httplib::Response &res) {
        res.set_chunked_content_provider(
            "application/octet-stream", [&body](std::size_t offset, httplib::DataSink &sink) {
                const std::size_t piece = std::min<std::size_t>(7000, body.size() - offset);
                sink.write(body.data() + offset, piece);
                if (offset + piece == body.size()) sink.done();
                return true;
            });
    });

    ASSERT_EQ(fetch("/chunked", record_progress, this), 0) << kavel_last_error();
    EXPECT_EQ(read_file(out), body);
    EXPECT_TRUE(g_reports.empty()) << "a body of unknown length has no percentage";
}

TEST_F(download, follows_redirects_and_judges_the_last_response) {
    server.serve("/body", "the body");
    server.on("/moved", [](const httplib::Request &, httplib::Response &res) {
        res.set_redirect("/body", 301);
    });
    server.on("/found-missing", [](const httplib::Request &, httplib::Response &res) {
        res.set_redirect("/missing", 302);
    });

    ASSERT_EQ(fetch("/moved"), 0) << kavel_last_error();
    EXPECT_EQ(read_file(out), "the body");

    EXPECT_EQ(fetch("/found-missing"), -1);
    EXPECT_LAST_ERROR("HTTP response code: %ld", 404L);
    EXPECT_FALSE(exists(out));
}

TEST_F(download, fails_on_every_status_but_200_and_removes_the_output) {
    struct status_case {
        int status;
        const char *body;
    };
    constexpr status_case k_cases[] = {
        {404, "not here"}, {204, ""}, {206, "part"}, {500, "broken"}, {203, "almost"},
    };
    for (const auto &c : k_cases) {
        SCOPED_TRACE(c.status);
        server.serve("/status", c.body, c.status);
        write_file(out, "held before");

        EXPECT_EQ(fetch("/status"), -1);
        EXPECT_LAST_ERROR("HTTP response code: %ld", static_cast<long>(c.status));
        EXPECT_FALSE(exists(out));
        EXPECT_TRUE(entries_of(dir.path()).empty());
    }
}

TEST_F(download, follows_thirty_redirects_but_not_thirty_one) {
    // "/hop/N" sends the client to "/hop/N-1"; "/hop/0" holds the body.
    for (int hop = 0; hop <= 31; ++hop) {
        if (hop == 0)
            server.serve("/hop/0", "arrived");
        else
            server.on("/hop/" + std::to_string(hop),
                      [hop](const httplib::Request &, httplib::Response &res) {
                          res.set_redirect("/hop/" + std::to_string(hop - 1), 302);
                      });
    }
    ASSERT_EQ(fetch("/hop/30"), 0) << kavel_last_error();
    EXPECT_EQ(read_file(out), "arrived");

    EXPECT_EQ(fetch("/hop/31"), -1);
    EXPECT_LAST_ERROR("curl failed: %s", curl_text(CURLE_TOO_MANY_REDIRECTS).c_str());
    EXPECT_FALSE(exists(out));
}

TEST_F(download, stops_a_redirect_loop) {
    server.on("/loop", [](const httplib::Request &, httplib::Response &res) {
        res.set_redirect("/loop", 301);
    });

    EXPECT_EQ(fetch("/loop"), -1);
    EXPECT_LAST_ERROR("curl failed: %s", curl_text(CURLE_TOO_MANY_REDIRECTS).c_str());
    EXPECT_TRUE(entries_of(dir.path()).empty());
}

TEST_F(download, refuses_a_redirect_away_from_http) {
    const std::string ftp_target =
        "ftp://127.0.0.1:" + std::to_string(kavel::test::closed_local_port()) + "/body";
    server.on("/to-ftp", [&ftp_target](const httplib::Request &, httplib::Response &res) {
        res.set_redirect(ftp_target, 302);
    });

    EXPECT_EQ(fetch("/to-ftp"), -1);
    EXPECT_LAST_ERROR("curl failed: %s", curl_text(CURLE_UNSUPPORTED_PROTOCOL).c_str());
    EXPECT_TRUE(entries_of(dir.path()).empty());
}

TEST_F(download, connection_closed_mid_body_leaves_nothing_behind) {
    const std::string body = patterned_body(1 << 20);
    server.on("/cut", [&body](const httplib::Request &, httplib::Response &res) {
        res.set_content_provider(body.size(), "application/octet-stream",
                                 [&body](std::size_t offset, std::size_t, httplib::DataSink &sink) {
                                     if (offset > 0) return false;  // closes the connection
                                     sink.write(body.data(), body.size() / 2);
                                     return true;
                                 });
    });
    write_file(out, "held before");

    EXPECT_EQ(fetch("/cut"), -1);
    EXPECT_LAST_ERROR("curl failed: %s", curl_text(CURLE_PARTIAL_FILE).c_str());
    EXPECT_TRUE(entries_of(dir.path()).empty());
}

TEST_F(download, a_body_past_its_bound_stops_the_transfer_and_leaves_nothing) {
    constexpr std::size_t k_bound = 100000;
    const std::string body = patterned_body(k_bound);
    server.serve("/exact", body);
    // Sent without end: the transfer must stop at the bound, not at the end.
    // The server's thread may still be writing when the test ends: what it
    // uses is shared, not on this stack.
    auto sent = std::make_shared<std::atomic<std::size_t>>(0);
    auto piece = std::make_shared<const std::string>(body.substr(0, 10000));
    server.on("/endless", [sent, piece](const httplib::Request &, httplib::Response &res) {
        res.set_chunked_content_provider("application/octet-stream",
                                         [sent, piece](std::size_t, httplib::DataSink &sink) {
                                             constexpr std::size_t k_safety_stop = 64 * k_bound;
                                             if (*sent >= k_safety_stop) return false;
                                             *sent += piece->size();
                                             return sink.write(piece->data(), piece->size());
                                         });
    });

    ASSERT_EQ(kavel::http_download_to_file(server.url("/exact").c_str(), out.c_str(), nullptr,
                                           nullptr, nullptr, k_bound),
              0)
        << kavel_last_error();
    EXPECT_EQ(read_file(out), body);

    write_file(out, "held before");
    EXPECT_EQ(kavel::http_download_to_file(server.url("/endless").c_str(), out.c_str(), nullptr,
                                           nullptr, nullptr, k_bound),
              -1);
    EXPECT_LAST_ERROR("curl failed: %s", curl_text(CURLE_WRITE_ERROR).c_str());
    EXPECT_TRUE(entries_of(dir.path()).empty());
    EXPECT_LT(sent->load(), 32 * k_bound);
}

TEST_F(download, unreachable_host_fails_with_libcurls_text) {
    const std::string url = "http://127.0.0.1:" + std::to_string(closed_local_port()) + "/x";

    EXPECT_EQ(kavel::http_download_to_file(url.c_str(), out.c_str(), nullptr, nullptr), -1);
    EXPECT_LAST_ERROR("curl failed: %s", curl_text(CURLE_COULDNT_CONNECT).c_str());
    EXPECT_TRUE(entries_of(dir.path()).empty());
}

TEST_F(download, output_in_a_missing_directory_fails_before_any_request) {
    server.serve("/body", "the body");
    const std::string missing = dir / "no/such/dir/out.bin";

    EXPECT_EQ(kavel::http_download_to_file(server.url("/body").c_str(), missing.c_str(), nullptr,
                                           nullptr),
              -1);
    EXPECT_LAST_ERROR("fopen failed for %s", missing.c_str());
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(download, output_path_taken_by_a_directory_is_reported_by_its_name) {
    server.serve("/body", "the body");
    kavel::test::make_dirs(out);

    EXPECT_EQ(fetch("/body"), -1);
    EXPECT_LAST_ERROR("fopen failed for %s", out.c_str());
    EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"out.bin"});
    EXPECT_TRUE(kavel::test::exists(out));
    // Known before the transfer, so the server was never asked.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(download, hands_the_bodys_sha256_to_the_check_before_the_body_is_kept) {
    const std::string body = patterned_body(3 << 20);
    server.serve("/archive.zip", body);
    kavel::sha256_stream whole(nullptr);
    whole.update(body.data(), body.size());
    const std::string expected = kavel::sha256_hex(whole.finish());

    std::string seen;
    bool present_during_check = true;
    const kavel::body_check keep = [&](const kavel::sha256_digest &digest) {
        seen = kavel::sha256_hex(digest);
        present_during_check = exists(out);
        return true;
    };
    ASSERT_EQ(kavel::http_download_to_file(server.url("/archive.zip").c_str(), out.c_str(),
                                           record_progress, nullptr, &keep),
              0)
        << kavel_last_error();
    EXPECT_EQ(seen, expected);
    EXPECT_FALSE(present_during_check);  // renamed into place only after the check
    EXPECT_EQ(read_file(out), body);

    const kavel::body_check refuse = [](const kavel::sha256_digest &) {
        kavel::set_error(kavel::error_category::internal, "refused by the check");
        return false;
    };
    EXPECT_EQ(kavel::http_download_to_file(server.url("/archive.zip").c_str(), out.c_str(), nullptr,
                                           nullptr, &refuse),
              -1);
    EXPECT_LAST_ERROR("refused by the check");
    EXPECT_TRUE(entries_of(dir.path()).empty());
}

TEST_F(download, a_check_that_runs_out_of_memory_is_an_internal_error_not_a_path_at_fault) {
    server.serve("/archive.zip", patterned_body(4096));
    const kavel::body_check exhausted = [](const kavel::sha256_digest &) -> bool {
        throw std::bad_alloc();
    };
    EXPECT_EQ(kavel::http_download_to_file(server.url("/archive.zip").c_str(), out.c_str(), nullptr,
                                           nullptr, &exhausted),
              -1);
    EXPECT_LAST_ERROR("Internal error: std::bad_alloc");
    EXPECT_EQ(kavel_last_error_category(), KAVEL_ERROR_INTERNAL);
    EXPECT_TRUE(entries_of(dir.path()).empty());
}

TEST_F(download, an_output_that_cannot_be_written_gives_the_systems_reason) {
    server.serve("/body", "the body");
    kavel::test::make_dirs(dir / "taken");
    struct output_case {
        std::string path;
        const char *cause;
    };
    const output_case k_cases[] = {
        {dir / "no/such/dir/out.bin", "No such file or directory"},
        {dir / "taken", "Is a directory"},
    };
    for (const auto &c : k_cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(kavel::http_download_to_file(server.url("/body").c_str(), c.path.c_str(), nullptr,
                                               nullptr),
                  -1);
        EXPECT_LAST_ERROR("fopen failed for %s", c.path.c_str());
        EXPECT_EQ(kavel_last_error_category(), KAVEL_ERROR_FILE_SYSTEM);
        EXPECT_STREQ(kavel_last_error_cause(), c.cause);
    }
}

TEST_F(download, a_failed_transfer_never_reaches_the_check) {
    server.serve("/missing", "not here", 404);
    bool checked = false;
    const kavel::body_check check = [&](const kavel::sha256_digest &) { return checked = true; };
    EXPECT_EQ(kavel::http_download_to_file(server.url("/missing").c_str(), out.c_str(), nullptr,
                                           nullptr, &check),
              -1);
    EXPECT_LAST_ERROR("HTTP response code: %ld", 404L);
    EXPECT_FALSE(checked);
}

// A leftover is judged by its lock alone, never by the pid in its name: a
// process of another PID namespace may have any pid, this one's included.
TEST_F(download, removes_the_temporary_files_of_the_same_path_that_no_process_holds) {
    const std::string own = std::to_string(::getpid());
    struct leftover_case {
        std::string name;
        int lock;      // 0: none, else held by this test as a kavel process would
        bool settled;  // unchanged for longer than a writer without a lock could pause
        bool removed;
    };
    const leftover_case cases[] = {
        {"out.bin.part-99999999-0", 0, true, true},
        {"out.bin.part-" + own + "-17", 0, true, true},
        {"out.bin.part-1-3", 0, true, true},
        {"out.bin.part-1-4", LOCK_SH, true, false},  // a download still running
        {"out.bin.part-1-5", LOCK_EX, true, false},
        {"out.bin.part-1-6", 0, false, false},   // perhaps an older kavel, which takes no lock
        {"other.bin.part-1-0", 0, true, false},  // another destination
        {"out.bin.part-1", 0, true, false},      // not a temporary name
        {"out.bin.part-1-x", 0, true, false},
        {"out.bin.part--1", 0, true, false},
    };
    std::vector<std::unique_ptr<kavel::test::held_lock>> locks;
    for (const leftover_case &c : cases) {
        write_file(dir / c.name, "left behind");
        if (c.settled) kavel::test::age_entry(dir / c.name, 3600);
        if (c.lock) locks.push_back(std::make_unique<kavel::test::held_lock>(dir / c.name, c.lock));
    }
    server.serve("/body", "the body");

    ASSERT_EQ(fetch("/body"), 0) << kavel_last_error();
    for (const leftover_case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(exists(dir / c.name), !c.removed);
    }
    EXPECT_EQ(read_file(out), "the body");
}

TEST_F(download, replaces_the_output_whole_so_a_reader_keeps_the_old_file) {
    const std::string body = patterned_body(200000);
    server.serve("/new", body);
    write_file(out, "old content");
    std::ifstream reader(out, std::ios::binary);

    ASSERT_EQ(fetch("/new"), 0) << kavel_last_error();
    EXPECT_EQ(read_file(out), body);
    const std::string old_content((std::istreambuf_iterator<char>(reader)),
                                  std::istreambuf_iterator<char>());
    EXPECT_EQ(old_content, "old content");
}

TEST(download_over_tls, refuses_a_self_signed_certificate) {
    http_server server(http_server::scheme::https);
    server.serve("/secret", "served only to trusting clients");
    {
        // The server itself works for a client that does not verify it.
        httplib::SSLClient client("127.0.0.1", server.port());
        client.enable_server_certificate_verification(false);
        const auto response = client.Get("/secret");
        ASSERT_TRUE(response);
        ASSERT_EQ(response->status, 200);
    }
    const temp_dir dir;
    const std::string out = dir / "out.bin";

    EXPECT_EQ(
        kavel::http_download_to_file(server.url("/secret").c_str(), out.c_str(), nullptr, nullptr),
        -1);
    EXPECT_LAST_ERROR("curl failed: %s", curl_text(CURLE_PEER_FAILED_VERIFICATION).c_str());
    EXPECT_TRUE(entries_of(dir.path()).empty());
}

TEST_F(download, reports_rising_percent_to_100_with_the_hosts_pointer) {
    server.serve("/big", patterned_body(8 << 20));
    for (void *user_data : {static_cast<void *>(&server), static_cast<void *>(nullptr)}) {
        SCOPED_TRACE(user_data ? "host pointer" : "null pointer");
        g_reports.clear();

        ASSERT_EQ(fetch("/big", record_progress, user_data), 0) << kavel_last_error();
        ASSERT_FALSE(g_reports.empty());
        double previous = 0;
        for (const auto &report : g_reports) {
            EXPECT_EQ(report.user_data, user_data);
            EXPECT_GE(report.percent, previous);
            EXPECT_LE(report.percent, 100.0);
            EXPECT_TRUE(std::isfinite(report.speed));
            EXPECT_GE(report.speed, 0.0);
            previous = report.percent;
        }
        EXPECT_EQ(g_reports.back().percent, 100.0);
    }
}

struct phase_reports {
    std::vector<kavel_progress> reports;
    static int record(void *self, const kavel_progress *report) {
        static_cast<phase_reports *>(self)->reports.push_back(*report);
        return 0;
    }
};

// A phase function sees every report of the transfer, bytes and all, also
// where the body's length is not known.
TEST_F(download, gives_a_phase_function_the_bytes_received_and_their_total) {
    const std::string body = patterned_body(3 << 20);
    server.serve("/big", body);
    server.on("/chunked", [&body](const httplib::Request &, httplib::Response &res) {
        res.set_chunked_content_provider(
            "application/octet-stream", [&body](std::size_t offset, httplib::DataSink &sink) {
                const std::size_t piece = std::min<std::size_t>(64 * 1024, body.size() - offset);
                sink.write(body.data() + offset, piece);
                if (offset + piece == body.size()) sink.done();
                return true;
            });
    });
    struct length_case {
        const char *path;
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
            if (report.total == 0) {
                EXPECT_EQ(report.percent, 0.0);
            } else {
                EXPECT_EQ(report.total, c.total);
                EXPECT_DOUBLE_EQ(report.percent, static_cast<double>(report.done) /
                                                     static_cast<double>(report.total) * 100.0);
            }
            EXPECT_GE(report.speed, 0.0);
        }
        EXPECT_EQ(log.reports.back().done, body.size());
        EXPECT_EQ(log.reports.back().total, c.total);
    }
}

TEST_F(download, without_a_callback_libcurls_own_meter_stays_off) {
    server.serve("/big", patterned_body(4 << 20));
    const std::string captured = dir / "stderr.txt";
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    const int capture = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(capture, 0);
    ::dup2(capture, STDERR_FILENO);

    const int result = fetch("/big");

    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(capture);
    ASSERT_EQ(result, 0) << kavel_last_error();
    EXPECT_EQ(read_file(captured), "");
}

// The transfer is killed half-way, as by Ctrl-C or a crash: the output path
// must not hold the truncated body that a later install would trust.
TEST(download_interrupted, leaves_no_truncated_file_at_the_output_path) {
    const temp_dir dir;
    const std::string out = dir / "python-3.12.6-embed-amd64.zip";
    int url_pipe[2];
    ASSERT_EQ(::pipe(url_pipe), 0);
    // Forked before the server's threads exist, so the child is a plain
    // single-threaded process.
    kavel::test::forked_child child([&] {
        ::close(url_pipe[1]);
        char url[256] = {};
        if (::read(url_pipe[0], url, sizeof url - 1) <= 0) return 2;
        return kavel::http_download_to_file(url, out.c_str(), nullptr, nullptr) == 0 ? 0 : 1;
    });
    ::close(url_pipe[0]);

    // Half of it is several times what the download buffers before it
    // writes, so part of it must reach the disk.
    const std::string body = patterned_body(4 << 20);
    std::atomic<bool> reached_disk{false};
    http_server server;
    server.on("/archive", [&](const httplib::Request &, httplib::Response &res) {
        res.set_content_provider(body.size(), "application/zip",
                                 [&](std::size_t offset, std::size_t, httplib::DataSink &sink) {
                                     if (offset > 0) return false;
                                     sink.write(body.data(), body.size() / 2);
                                     // Kill the client once part of the body has reached its disk.
                                     reached_disk = kavel::test::wait_until(
                                         [&] {
                                             for (const auto &name : entries_of(dir.path()))
                                                 if (std::filesystem::file_size(dir / name) > 0)
                                                     return true;
                                             return false;
                                         },
                                         kavel::test::k_child_time_limit);
                                     ::kill(child.pid(), SIGKILL);
                                     return false;
                                 });
    });
    const std::string url = server.url("/archive");
    ASSERT_EQ(::write(url_pipe[1], url.c_str(), url.size()), static_cast<ssize_t>(url.size()));
    ::close(url_pipe[1]);
    ASSERT_EQ(child.wait().how, kavel::test::child_end::killed);
    EXPECT_TRUE(reached_disk) << "no part of the body was written before the kill";

    EXPECT_FALSE(exists(out));
    const auto left = entries_of(dir.path());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rfind("python-3.12.6-embed-amd64.zip.part-", 0), 0u) << left[0];
    EXPECT_LT(std::filesystem::file_size(dir / left[0]), body.size());

    // The next attempt completes and puts the whole body in place.
    server.serve("/archive", body);
    ASSERT_EQ(kavel::http_download_to_file(url.c_str(), out.c_str(), nullptr, nullptr), 0)
        << kavel_last_error();
    EXPECT_EQ(read_file(out), body);
}

TEST(download_without_libcurl, fails_before_touching_the_output) {
    const temp_dir dir;
    const std::string out = dir / "out.bin";
    write_file(out, "held before");
    http_server server;
    server.serve("/body", "the body");

    kavel::curl_api no_handles = *kavel::curl_api_get();
    no_handles.easy_init = []() -> CURL * { return nullptr; };
    for (const kavel::curl_api *api : {static_cast<const kavel::curl_api *>(nullptr),
                                       static_cast<const kavel::curl_api *>(&no_handles)}) {
        SCOPED_TRACE(api ? "libcurl gives no handle" : "libcurl not loaded");
        EXPECT_EQ(kavel::http_download_with(api, server.url("/body").c_str(), out.c_str(), nullptr,
                                            nullptr),
                  -1);
        EXPECT_LAST_ERROR("curl_easy_init failed");
        EXPECT_EQ(read_file(out), "held before");
        EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"out.bin"});
    }
    EXPECT_TRUE(server.requests().empty());
}

bool libcurl_is_mapped() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("/libcurl") != std::string::npos) return true;
    return false;
}

TEST(curl_api, libcurl_is_loaded_by_the_first_transfer_only) {
    if (libcurl_is_mapped()) GTEST_SKIP() << "an earlier test in this process made a transfer";
    const temp_dir dir;
    http_server server;
    server.serve("/body", "the body");
    EXPECT_FALSE(libcurl_is_mapped());

    ASSERT_EQ(kavel::http_download_to_file(server.url("/body").c_str(), (dir / "out").c_str(),
                                           nullptr, nullptr),
              0)
        << kavel_last_error();
    EXPECT_TRUE(libcurl_is_mapped());
}

TEST(curl_api, load_refuses_a_library_without_the_easy_interface) {
    EXPECT_FALSE(kavel::curl_api_load("libkavel-no-such-library.so.0"));
    EXPECT_FALSE(kavel::curl_api_load("libc.so.6"));
    const auto api = kavel::curl_api_load(kavel::k_curl_library);
    ASSERT_TRUE(api);
    EXPECT_STREQ(api->easy_strerror(CURLE_OK), "No error");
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
    const silent_case k_cases[] = {
        {"null data", nullptr, 100},
        {"null callback", &without_callback, 100},
        {"total not known yet", &with_callback, 0},
        {"negative total", &with_callback, -1},
    };
    for (const auto &c : k_cases) {
        SCOPED_TRACE(c.name);
        g_reports.clear();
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
    EXPECT_LE(g_reports[1].speed, 2.0);  // 4 MiB over at least 2 s
    EXPECT_GT(g_reports[1].speed, 1.0);
}

}  // namespace
