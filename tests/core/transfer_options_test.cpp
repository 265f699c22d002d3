// Time limits, certificates, proxies and the redirect restriction, each
// against real servers on 127.0.0.1.
#include "core/transfer_options.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdarg>
#include <optional>
#include <string>
#include <thread>

#include "core/curl_api.h"
#include "core/download.h"
#include "core/progress.h"
#include "support/env_guard.h"
#include "support/fault_child.h"
#include "support/fault_server.h"
#include "support/file_tree.h"
#include "support/http_server.h"
#include "support/proxy_server.h"
#include "support/storage_fixture.h"
#include "support/temp_dir.h"

using kavel::test::entries_of;
using kavel::test::fault_server;
using kavel::test::http_head;
using kavel::test::http_server;
using kavel::test::read_file;
using kavel::test::temp_dir;
using kavel::test::write_file;
using namespace std::chrono_literals;

namespace {

// Takes the text from the libcurl in use, so the expected messages follow its wording.
std::string curl_text(CURLcode code) {
    return kavel::curl_api_get()->easy_strerror(code);
}

int fetch(const std::string &url, const std::string &out) {
    return kavel::http_download_to_file(url.c_str(), out.c_str(), nullptr, nullptr);
}

TEST(http_timeout_seconds, takes_a_positive_integer_and_otherwise_the_default) {
    struct timeout_case {
        const char *value;  // nullptr: unset
        long seconds;
    };
    // Only plain digits count: a sign, a leading blank, a unit or a fraction gives the default of
    // 30, and so does zero. Leading zeros do no harm, "007" is 7. A number too large to hold is
    // not treated as malformed but brought down to 86400.
    constexpr timeout_case k_cases[] = {
        {nullptr, 30},    {"", 30},
        {"12", 12},       {"1", 1},
        {"0", 30},        {"-5", 30},
        {"+5", 30},       {" 5", 30},
        {"5s", 30},       {"abc", 30},
        {"007", 7},       {"1.5", 30},
        {"86400", 86400}, {"99999999999999999999", 86400},
    };
    kavel::test::env_guard environment;
    for (const auto &c : k_cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        environment.put(kavel::k_timeout_variable,
                        c.value ? std::optional<std::string>(c.value) : std::nullopt);
        EXPECT_EQ(kavel::http_timeout_seconds(), c.seconds);
    }
}

// Sets a limit of 1 s for each test; those that need more time set their own before the transfer.
class stalled_transfer : public ::testing::Test {
   protected:
    void SetUp() override { environment.set(kavel::k_timeout_variable, "1"); }
    kavel::test::env_guard environment;
    temp_dir dir;
    const std::string out = dir / "out.bin";
    fault_server server;
};

TEST_F(stalled_transfer, fails_with_libcurls_timeout_text_and_leaves_nothing) {
    struct stall_case {
        const char *name;
        kavel::test::scripted_reply reply;
    };
    const std::string body(1000, 'b');
    // Each stall outlasts the limit of 1 s set here but not the default of
    // 30 s: the timeout can only be the limit's, and a server that ended its
    // stall first would give another reason.
    const stall_case k_cases[] = {
        // The head promises more than is sent; then nothing comes.
        {"mid-body", {.head = http_head(200, 2000), .body = body, .stall = 20s}},
        {"before any body byte", {.head = http_head(200, 2000), .body = "", .stall = 20s}},
    };
    for (const auto &c : k_cases) {
        SCOPED_TRACE(c.name);
        server.reply(c.reply);
        EXPECT_EQ(fetch(server.origin() + "/archive.zip", out), -1);
        EXPECT_LAST_ERROR("curl failed: %s", curl_text(CURLE_OPERATION_TIMEDOUT).c_str());
        // Pins the wording as well, since the line above would hold for whatever text libcurl
        // gave.
        EXPECT_EQ(curl_text(CURLE_OPERATION_TIMEDOUT), "Timeout was reached");
        // Neither the target nor a partly written temporary may remain.
        EXPECT_TRUE(entries_of(dir.path()).empty());
    }
}

TEST_F(stalled_transfer, a_slow_transfer_that_keeps_moving_is_not_cut) {
    environment.set(kavel::k_timeout_variable, "2");
    // Six bytes with 0.7 s between them take at least 3.5 s, so a limit of 2 s on the whole
    // transfer would cut it. The limit is on time without a byte.
    const std::string body = "steady";
    // One byte every 0.7 s: past the limit in all, never 2 s without one.
    server.reply({.head = http_head(200, static_cast<long long>(body.size())),
                  .body = body,
                  .chunk = 1,
                  .pause = 700ms});
    ASSERT_EQ(fetch(server.origin() + "/archive.zip", out), 0) << kavel_last_error();
    EXPECT_EQ(read_file(out), body);
}

TEST_F(stalled_transfer, headers_that_trickle_in_are_bytes_received) {
    environment.set(kavel::k_timeout_variable, "2");
    // Four bytes 1.4 s apart take at least 4.2 s. A limit that counted only bytes of the body
    // would run out at 2 s, before the first of them.
    const std::string body = "steady";
    // The head's last four bytes 1.4 s apart: past the limit before the
    // first byte of the body, never 2 s without a byte.
    server.reply({.head = http_head(200, static_cast<long long>(body.size())),
                  .body = body,
                  .head_trickle = 4,
                  .head_pause = 1400ms});
    ASSERT_EQ(fetch(server.origin() + "/archive.zip", out), 0) << kavel_last_error();
    EXPECT_EQ(read_file(out), body);
}

// Another thread cancels a transfer that has nothing coming: the hook that
// libcurl runs at least once a second sees it.
TEST_F(stalled_transfer, kavel_cancel_from_another_thread_stops_it_and_leaves_nothing) {
    // The limit and the stall are both far longer than the test should take, so neither ends the
    // transfer before the cancel does.
    environment.set(kavel::k_timeout_variable, "60");
    server.reply({.head = http_head(200, 2000), .body = std::string(1000, 'b'), .stall = 60s});
    // Comes before the thread starts, so that the cancel cannot land ahead of the operation it is
    // meant for.
    kavel::begin_cancellable_operation();
    std::thread canceller([this] {
        // Waiting for the first body bytes makes the cancel meet a transfer that is under way and
        // has gone quiet. If they never come, the thread gives up after 30 s without cancelling,
        // and the join still returns.
        if (kavel::test::wait_until([this] { return server.body_bytes_sent() > 0; }, 30s))
            kavel_cancel();
    });
    const int result = fetch(server.origin() + "/archive.zip", out);
    // Joined before the checks: a std::thread destroyed while still joinable ends the whole
    // process.
    canceller.join();
    // Starts a new operation, so the cancel is not carried into a later test. The last error
    // survives this, as the checks below read it afterwards.
    kavel::begin_cancellable_operation();
    EXPECT_EQ(result, -1);
    EXPECT_LAST_ERROR("curl failed: %s", curl_text(CURLE_ABORTED_BY_CALLBACK).c_str());
    EXPECT_EQ(kavel_last_error_category(), KAVEL_ERROR_CANCELLED);
    EXPECT_TRUE(entries_of(dir.path()).empty());
}

// An HTTPS mirror whose certificate no system authority signed.
class private_authority : public ::testing::Test {
   protected:
    // The server's own certificate is written out as the authority file, which is enough to vouch
    // for it.
    void SetUp() override {
        server.serve("/body", "trusted at last");
        write_file(cert_file, server.certificate_pem());
    }
    kavel::test::env_guard environment;
    temp_dir dir;
    const std::string out = dir / "out.bin";
    const std::string cert_file = dir / "mirror-ca.pem";
    http_server server{http_server::scheme::https};
};

TEST_F(private_authority, is_refused_by_default_and_trusted_through_ssl_cert_file) {
    // The refusals come first, so the success at the end can only be owed to the variable. Were
    // the certificate accepted without it, that success would prove nothing.
    environment.unset(kavel::k_cert_file_variable);
    EXPECT_EQ(fetch(server.url("/body"), out), -1);
    EXPECT_LAST_ERROR("curl failed: %s", curl_text(CURLE_PEER_FAILED_VERIFICATION).c_str());

    environment.set(kavel::k_cert_file_variable, "");  // empty counts as unset
    EXPECT_EQ(fetch(server.url("/body"), out), -1);

    environment.set(kavel::k_cert_file_variable, cert_file);
    ASSERT_EQ(fetch(server.url("/body"), out), 0) << kavel_last_error();
    EXPECT_EQ(read_file(out), "trusted at last");
}

TEST_F(private_authority, is_trusted_through_ssl_cert_dir) {
    const std::string cert_dir = dir / "certs";
    kavel::test::make_dirs(cert_dir);
    write_file(cert_dir + "/mirror-ca.pem", server.certificate_pem());
    // OpenSSL looks up a certificate in a directory by a name made from its subject's hash. rehash
    // creates those links; without them mirror-ca.pem would lie there unfound.
    ASSERT_EQ(std::system(("openssl rehash '" + cert_dir + "' >/dev/null 2>&1").c_str()), 0);
    environment.set(kavel::k_cert_dir_variable, cert_dir);
    ASSERT_EQ(fetch(server.url("/body"), out), 0) << kavel_last_error();
    EXPECT_EQ(read_file(out), "trusted at last");
}

// A mirror known by a name that resolves nowhere, behind a real proxy.
class behind_a_proxy : public ::testing::Test {
   protected:
    // Clears the proxy settings of the machine running the tests. HTTP_PROXY in capitals is not in
    // the list because libcurl reads that variable in lower case only.
    void SetUp() override {
        server.serve("/ftp/body", "through the proxy");
        for (const char *name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY",
                                 "all_proxy", "ALL_PROXY"})
            environment.unset(name);
    }
    // The top-level name .invalid is reserved and never resolves. The port is the real server's,
    // to which the proxy was also pointed.
    std::string mirror_url() const {
        return "http://kavel-mirror.invalid:" + std::to_string(server.port()) + "/ftp/body";
    }
    kavel::test::env_guard environment;
    temp_dir dir;
    const std::string out = dir / "out.bin";
    http_server server;
    kavel::test::proxy_server proxy{server.port()};
};

TEST_F(behind_a_proxy, http_proxy_reaches_what_no_resolver_can) {
    // Shows first that the name cannot be reached directly; otherwise the later success would say
    // nothing about the proxy.
    EXPECT_EQ(fetch(mirror_url(), out), -1);
    EXPECT_LAST_ERROR("curl failed: %s", curl_text(CURLE_COULDNT_RESOLVE_HOST).c_str());
    EXPECT_TRUE(server.requests().empty());

    environment.set("http_proxy", proxy.url());
    ASSERT_EQ(fetch(mirror_url(), out), 0) << kavel_last_error() << proxy.log();
    EXPECT_EQ(read_file(out), "through the proxy");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/ftp/body");
    EXPECT_EQ(requests[0].user_agent, kavel::k_user_agent);
}

// The proxy is set throughout and would succeed, so a failure to resolve the host proves it was
// passed by. Each variable is unset after its turn, so each has to work alone.
TEST_F(behind_a_proxy, no_proxy_names_hosts_reached_directly) {
    environment.set("http_proxy", proxy.url());
    for (const char *variable : {"no_proxy", "NO_PROXY"}) {
        SCOPED_TRACE(variable);
        environment.set(variable, "kavel-mirror.invalid");
        EXPECT_EQ(fetch(mirror_url(), out), -1);
        EXPECT_LAST_ERROR("curl failed: %s", curl_text(CURLE_COULDNT_RESOLVE_HOST).c_str());
        environment.unset(variable);
    }
    EXPECT_TRUE(server.requests().empty());
}

// libcurl's easy_setopt with one or more options refused, as an older
// libcurl refuses one it does not know.
CURLoption g_refused[2];
// Stands in for a variadic function, so it must read the argument with the type the caller passed.
// Option numbers tell it: long values lie below 10000, pointers and functions from there to below
// 30000, curl_off_t above. CURLOPT_URL, 10002, is therefore read as a void pointer. The refused
// options sit in a global because a plain function pointer can carry no state.
CURLcode refusing_setopt(CURL *curl, CURLoption option, ...) {
    for (CURLoption refused : g_refused)
        if (option == refused) return CURLE_UNKNOWN_OPTION;
    va_list args;
    va_start(args, option);
    CURLcode result;
    // Taken from the library's own table, not from the altered copy that points here, which would
    // call itself without end.
    const auto real = kavel::curl_api_get()->easy_setopt;
    if (option < CURLOPTTYPE_OBJECTPOINT)
        result = real(curl, option, va_arg(args, long));
    else if (option < CURLOPTTYPE_OFF_T)
        result = real(curl, option, va_arg(args, void *));
    else
        result = real(curl, option, va_arg(args, curl_off_t));
    va_end(args);
    return result;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
TEST(redirect_restriction, falls_back_to_the_bit_mask_and_never_goes_without) {
    http_server server;
    server.serve("/body", "the body");
    // Nothing listens on this port, so a redirect that was followed would fail to connect, an
    // error different from the unsupported protocol expected below.
    const std::string ftp_target =
        "ftp://127.0.0.1:" + std::to_string(kavel::test::closed_local_port()) + "/body";
    server.on("/to-ftp", [&ftp_target](const httplib::Request &, httplib::Response &res) {
        res.set_redirect(ftp_target, 302);
    });
    server.on("/to-body", [](const httplib::Request &, httplib::Response &res) {
        res.set_redirect("/body", 302);
    });
    const temp_dir dir;
    const std::string out = dir / "out.bin";
    // A copy, so replacing easy_setopt does not touch the table other transfers use.
    kavel::curl_api older = *kavel::curl_api_get();
    older.easy_setopt = refusing_setopt;
    const auto fetch_with = [&](const char *path) {
        return kavel::http_download_with(&older, server.url(path).c_str(), out.c_str(), nullptr,
                                         nullptr);
    };

    // Without the named form: the bit mask still keeps redirects to HTTP.
    g_refused[0] = g_refused[1] = CURLOPT_REDIR_PROTOCOLS_STR;
    EXPECT_EQ(fetch_with("/to-ftp"), -1);
    EXPECT_LAST_ERROR("curl failed: %s", curl_text(CURLE_UNSUPPORTED_PROTOCOL).c_str());
    ASSERT_EQ(fetch_with("/to-body"), 0) << kavel_last_error();
    EXPECT_EQ(read_file(out), "the body");

    // Without either form: no transfer at all.
    const std::size_t requests_before = server.requests().size();
    // Slot 0 still refuses the named form, so now both are refused.
    g_refused[1] = CURLOPT_REDIR_PROTOCOLS;
    EXPECT_EQ(fetch_with("/to-body"), -1);
    EXPECT_LAST_ERROR("curl failed: %s", curl_text(CURLE_UNKNOWN_OPTION).c_str());
    // No new request means the transfer stopped before it started, not at the redirect.
    EXPECT_EQ(server.requests().size(), requests_before);
    EXPECT_TRUE(entries_of(dir.path()).empty());
}
#pragma GCC diagnostic pop

TEST(safety_options, a_refused_option_of_any_safety_property_stops_the_transfer) {
    http_server server;
    server.serve("/body", "the body");
    const temp_dir dir;
    const std::string out = dir / "out.bin";
    kavel::test::env_guard environment;
    // The certificate options are exercised only when these variables are set; without them,
    // refusing CURLOPT_CAINFO or CURLOPT_CAPATH might go unnoticed. ca.pem is named but not
    // written, since the directory has to stay empty for the check in the loop.
    environment.set(kavel::k_cert_file_variable, dir / "ca.pem");
    environment.set(kavel::k_cert_dir_variable, dir.path());
    kavel::curl_api refusing = *kavel::curl_api_get();
    refusing.easy_setopt = refusing_setopt;
    constexpr CURLoption k_options[] = {
        CURLOPT_FOLLOWLOCATION,   CURLOPT_MAXREDIRS,    CURLOPT_CONNECTTIMEOUT, CURLOPT_CAINFO,
        CURLOPT_CAPATH,           CURLOPT_URL,          CURLOPT_WRITEFUNCTION,  CURLOPT_WRITEDATA,
        CURLOPT_XFERINFOFUNCTION, CURLOPT_XFERINFODATA, CURLOPT_NOPROGRESS,     CURLOPT_USERAGENT,
    };
    for (CURLoption option : k_options) {
        SCOPED_TRACE(option);
        // Fills both slots with the one option, so nothing refused in the round before lingers.
        g_refused[0] = g_refused[1] = option;
        EXPECT_EQ(kavel::http_download_with(&refusing, server.url("/body").c_str(), out.c_str(),
                                            nullptr, nullptr),
                  -1);
        EXPECT_LAST_ERROR("curl failed: %s", curl_text(CURLE_UNKNOWN_OPTION).c_str());
        EXPECT_TRUE(entries_of(dir.path()).empty());
    }
    // Checked once after the loop: none of the refusals let a request reach the server.
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
