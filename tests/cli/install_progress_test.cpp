// What kavel install shows while it works: a redrawn bar on a terminal.
// (Plain phase lines on a pipe are checked line for line in install_test.)
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "cli/support/cli_fixture.h"
#include "support/http_server.h"
#include "support/message_format.h"

namespace kavel::test {
namespace {

class cli_install_progress : public cli_fixture {
   protected:
    cli_env mirror_env() const {
        cli_env run_env = env();
        run_env.vars["KAVEL_PYTHON_MIRROR"] = server.origin();
        return run_env;
    }
    http_server server;
};

constexpr const char *k_full_bar = "[########################] 100%";

TEST_F(cli_install_progress, a_terminal_shows_one_redrawn_line_per_phase) {
    const std::string archive = archive_bytes();
    server.serve("/ftp/python/3.12.6/python-3.12.6-embed-amd64.zip", archive);
    cli_result result = kavel_on_terminal({"install", "3.12.6"}, mirror_env());
    EXPECT_EQ(result.exit_code, 0);

    // Redrawn in place: more carriage returns than lines.
    EXPECT_GT(std::count(result.out.begin(), result.out.end(), '\r'), 6);
    EXPECT_NE(result.out.find("\x1b[32m"), std::string::npos);

    const std::vector<std::string> lines = screen_lines(result.out);
    ASSERT_EQ(lines.size(), 5u) << result.out;
    EXPECT_TRUE(lines[0].starts_with(std::string("Downloading 3.12.6  ") + k_full_bar + "  "))
        << lines[0];
    EXPECT_NE(lines[0].find(" MiB/s  "), std::string::npos) << lines[0];
    // The bytes received, once complete, are the archive's size.
    EXPECT_TRUE(lines[0].ends_with(format("  %.1f MiB", archive.size() / 1048576.0))) << lines[0];
    EXPECT_EQ(lines[1], std::string("Unpacking   3.12.6  ") + k_full_bar);
    EXPECT_EQ(lines[2], "Not verified: release lookup failed: HTTP response code: 404");
    EXPECT_EQ(lines[3], "Installed Python 3.12.6 at " + version_dir("3.12.6"));
    EXPECT_EQ(lines[4], "Make it the active version with: kavel use 3.12.6");
}

TEST_F(cli_install_progress, a_reused_archive_shows_only_the_unpacking_phase) {
    put_archive("3.12.6");
    cli_env run_env = mirror_env();
    run_env.vars["NO_COLOR"] = "";
    cli_result result = kavel_on_terminal({"install", "3.12.6"}, run_env);
    EXPECT_EQ(result.exit_code, 0);
    // NO_COLOR counts when set, even empty: the only escape left clears the line.
    std::string text = result.out;
    for (auto at = text.find("\x1b[K"); at != std::string::npos; at = text.find("\x1b[K"))
        text.erase(at, 3);
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    const std::vector<std::string> lines = screen_lines(result.out);
    ASSERT_EQ(lines.size(), 4u) << result.out;
    EXPECT_EQ(lines[0], "Using the downloaded archive " + archive_path("3.12.6"));
    EXPECT_EQ(lines[1], std::string("Unpacking   3.12.6  ") + k_full_bar);
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace kavel::test

namespace kavel::test {
namespace {

// A handler that answers after a pause, as a slow server does.
http_server::handler answering_after(std::chrono::milliseconds pause, std::string body,
                                     int status = 200) {
    return [pause, body = std::move(body), status](const httplib::Request &,
                                                   httplib::Response &res) {
        std::this_thread::sleep_for(pause);
        res.status = status;
        res.set_content(body, "application/octet-stream");
    };
}

TEST_F(cli_install_progress, a_terminal_says_what_a_quiet_download_waits_for) {
    struct wait_case {
        const char *name;
        bool slow_archive;
        const char *shown;
    };
    constexpr wait_case k_cases[] = {
        {"the archive", true, "Downloading 3.12.6  waiting for the server (1 s)"},
        {"the digest", false, "Downloading 3.12.6  looking up the published SHA-256 (1 s)"},
    };
    for (const auto &c : k_cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(root());
        const std::string archive = archive_bytes();
        if (c.slow_archive)
            server.on("/ftp/python/3.12.6/python-3.12.6-embed-amd64.zip",
                      answering_after(std::chrono::milliseconds(2500), archive));
        else
            server.serve("/ftp/python/3.12.6/python-3.12.6-embed-amd64.zip", archive);
        server.on("/api/v2/downloads/release/",
                  answering_after(std::chrono::milliseconds(c.slow_archive ? 0 : 2500), "[]"));

        cli_result result = kavel_on_terminal({"install", "3.12.6"}, mirror_env());
        EXPECT_EQ(result.exit_code, 0) << result.out;
        EXPECT_NE(without_escapes(result.out).find(c.shown), std::string::npos) << result.out;
        // Once the wait is over, the screen shows the download's own line.
        const std::vector<std::string> lines = screen_lines(result.out);
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(lines[0].starts_with(std::string("Downloading 3.12.6  ") + k_full_bar))
            << lines[0];
    }
}

}  // namespace
}  // namespace kavel::test
