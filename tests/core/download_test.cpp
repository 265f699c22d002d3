// A transfer and the answers it judges: bodies, statuses, redirects, bounds,
// broken connections and peers that cannot be trusted.
#include "core/download.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "support/closed_port.h"
#include "support/download_fixture.h"
#include "support/file_tree.h"
#include "support/http_server.h"
#include "support/storage_fixture.h"
#include "support/temp_dir.h"

using kavel::test::closed_local_port;
using kavel::test::curl_text;
using kavel::test::entries_of;
using kavel::test::exists;
using kavel::test::http_server;
using kavel::test::patterned_body;
using kavel::test::read_file;
using kavel::test::write_file;

namespace {

class download : public kavel::test::download_fixture {};

TEST_F(download, writes_a_body_of_known_length) {
    const std::string body = patterned_body(1 << 20);
    server.serve("/archive.zip", body);

    // The query is part of the request: the server must see it in the target, while the name of
    // the output file comes from out alone.
    ASSERT_EQ(fetch("/archive.zip?x=1"), 0) << kavel_last_error();
    EXPECT_EQ(read_file(out), body);
    EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"out.bin"});  // no temporary left
    const auto requests = server.requests();
    // One download is one request, with no probe before it and no second try.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/archive.zip?x=1");
    EXPECT_EQ(requests[0].user_agent, "quendrel-kavel/1.0");
}

TEST_F(download, writes_a_chunked_body_without_progress_reports) {
    const std::string body = patterned_body(300000);
    server.on("/chunked", [&body](const httplib::Request &, httplib::Response &res) {
        res.set_chunked_content_provider(
            "application/octet-stream", [&body](std::size_t offset, httplib::DataSink &sink) {
                // 300000 bytes make 42 pieces of 7000 and a last one of 6000, after which done()
                // ends the body.
                const std::size_t piece = std::min<std::size_t>(7000, body.size() - offset);
                sink.write(body.data() + offset, piece);
                if (offset + piece == body.size()) sink.done();
                return true;
            });
    });

    // The pointer is only a non-null value to hand over; nothing here looks at it again. A phase
    // function does get reports for such a body, but a percentage callback has nothing to be told.
    ASSERT_EQ(fetch("/chunked", kavel::test::record_progress, this), 0) << kavel_last_error();
    EXPECT_EQ(read_file(out), body);
    EXPECT_TRUE(kavel::test::g_reports.empty()) << "a body of unknown length has no percentage";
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

    // The 302 itself is not judged: the error names the 404 of the page it led to.
    EXPECT_EQ(fetch("/found-missing"), -1);
    EXPECT_LAST_ERROR("HTTP response code: %ld", 404L);
    // The output still held "the body" from the download before, so the failure must have removed
    // it.
    EXPECT_FALSE(exists(out));
}

TEST_F(download, fails_on_every_status_but_200_and_removes_the_output) {
    struct status_case {
        int status;
        const char *body;
    };
    // 203, 204 and 206 count as success in HTTP but are failures here. A 206, for one, holds only
    // a part of the file and must not pass for the whole.
    constexpr status_case k_cases[] = {
        {404, "not here"}, {204, ""}, {206, "part"}, {500, "broken"}, {203, "almost"},
    };
    for (const auto &c : k_cases) {
        SCOPED_TRACE(c.status);
        server.serve("/status", c.body, c.status);
        // With a file already there, the test tells an output that was removed from one that was
        // never written.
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
                          // hop is captured by value, because the handler runs on a later request,
                          // when the loop variable has moved on or is gone.
                          res.set_redirect("/hop/" + std::to_string(hop - 1), 302);
                      });
    }
    // Thirty redirects mean 31 requests, from "/hop/30" down to "/hop/0", and are just within the
    // limit. Starting one hop higher needs one redirect too many.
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

    // A loop is not recognised as such: it runs into the same count of redirects as a long chain
    // and gives the same error.
    EXPECT_EQ(fetch("/loop"), -1);
    EXPECT_LAST_ERROR("curl failed: %s", curl_text(CURLE_TOO_MANY_REDIRECTS).c_str());
    EXPECT_TRUE(entries_of(dir.path()).empty());
}

TEST_F(download, refuses_a_redirect_away_from_http) {
    // Nothing listens on this port. A client that did follow the redirect would report a failed
    // connection, so the error expected below tells a refusal from an attempt.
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
        // The full length of 1048576 bytes is announced but only 524288 are sent. libcurl can tell
        // the cut from a normal end only by that length.
        res.set_content_provider(body.size(), "application/octet-stream",
                                 [&body](std::size_t offset, std::size_t, httplib::DataSink &sink) {
                                     // The first call, at offset 0, sends the half; the second
                                     // finds offset above 0 and gives up.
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
    // Exactly as long as the bound, which must still be accepted: the bound is the largest size
    // allowed, not the first one refused.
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
                                             // 6400000 bytes. This ends the body if the client
                                             // never stops reading, so that a broken bound fails
                                             // the test instead of hanging it.
                                             constexpr std::size_t k_safety_stop = 64 * k_bound;
                                             if (*sent >= k_safety_stop) return false;
                                             *sent += piece->size();
                                             // The result of write() is passed on, so the provider
                                             // also ends once the client has closed the
                                             // connection.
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
    // This is the error libcurl gives when the receiving side takes fewer bytes than it was
    // handed, which is how the bound stops a transfer.
    EXPECT_LAST_ERROR("curl failed: %s", curl_text(CURLE_WRITE_ERROR).c_str());
    EXPECT_TRUE(entries_of(dir.path()).empty());
    // The server may send more than the 100000 bytes allowed, as socket buffers fill before it
    // notices the end. 3200000 leaves room for that and is still half of the safety stop.
    EXPECT_LT(sent->load(), 32 * k_bound);
}

TEST_F(download, unreachable_host_fails_with_libcurls_text) {
    // A port on which nothing listens makes the connection fail at once, without the need for an
    // outside host.
    const std::string url = "http://127.0.0.1:" + std::to_string(closed_local_port()) + "/x";

    EXPECT_EQ(kavel::http_download_to_file(url.c_str(), out.c_str(), nullptr, nullptr), -1);
    EXPECT_LAST_ERROR("curl failed: %s", curl_text(CURLE_COULDNT_CONNECT).c_str());
    EXPECT_TRUE(entries_of(dir.path()).empty());
}

TEST(download_over_tls, refuses_a_self_signed_certificate) {
    // The test needs a server that speaks TLS, so it makes its own server and directory instead of
    // using the fixture.
    http_server server(http_server::scheme::https);
    server.serve("/secret", "served only to trusting clients");
    {
        // The server itself works for a client that does not verify it.
        httplib::SSLClient client("127.0.0.1", server.port());
        client.enable_server_certificate_verification(false);
        const auto response = client.Get("/secret");
        // The result is empty when the request failed, so it has to be checked before the status
        // is read through it.
        ASSERT_TRUE(response);
        ASSERT_EQ(response->status, 200);
    }
    const kavel::test::temp_dir dir;
    const std::string out = dir / "out.bin";

    EXPECT_EQ(
        kavel::http_download_to_file(server.url("/secret").c_str(), out.c_str(), nullptr, nullptr),
        -1);
    // The exact text matters: it shows that the certificate was the reason, and not a server that
    // could not be reached.
    EXPECT_LAST_ERROR("curl failed: %s", curl_text(CURLE_PEER_FAILED_VERIFICATION).c_str());
    EXPECT_TRUE(entries_of(dir.path()).empty());
}

}  // namespace
