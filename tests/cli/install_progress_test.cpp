// What kavel install shows while it works: a redrawn bar on a terminal.
// (Plain phase lines on a pipe are checked line for line in install_test.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/support/cli_fixture.h"
#include "cli/support/gate.h"
#include "support/fault_child.h"
#include "support/http_server.h"
#include "support/message_format.h"

namespace kavel::test {
namespace {

using cli_install_progress = cli_mirror_fixture;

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
    // The bytes received of the whole archive (a few hundred KiB).
    const double kib = static_cast<double>(archive.size()) / 1024.0;
    EXPECT_TRUE(lines[0].ends_with(format("  %.1f/%.1f KiB", kib, kib))) << lines[0];
    // What the check found, as it is found: before the unpacking.
    EXPECT_EQ(lines[1], "Not verified: release lookup failed: HTTP response code: 404");
    EXPECT_EQ(lines[2], std::string("Unpacking   3.12.6  ") + k_full_bar);
    EXPECT_EQ(lines[3], "Make it the active version with: " + kavel_line("use 3.12.6"));
    EXPECT_EQ(lines[4], "Installed Python 3.12.6 at " + version_dir("3.12.6"));
}

// The frames drawn on each line of a terminal's output: the texts between
// carriage returns, escape sequences removed.
std::vector<std::vector<std::string>> frames_per_line(const std::string &terminal_output) {
    std::vector<std::vector<std::string>> lines;
    const std::string plain = without_escapes(terminal_output);
    std::size_t at = 0;
    while (at < plain.size()) {
        std::size_t end = plain.find("\r\n", at);  // a terminal turns "\n" into "\r\n"
        if (end == std::string::npos) end = plain.size();
        std::vector<std::string> frames;
        std::istringstream line(plain.substr(at, end - at));
        for (std::string frame; std::getline(line, frame, '\r');)
            if (!frame.empty()) frames.push_back(frame);
        lines.push_back(frames);
        at = end + 2;
    }
    return lines;
}

// A frame's bar agrees with its percent: the filled cells are the shown
// percent of the cells, rounded down.
void expect_bar_matches_percent(const std::string &frame) {
    const auto open = frame.find('['), close = frame.find(']');
    if (open == std::string::npos) return;  // a form without the bar
    ASSERT_NE(close, std::string::npos) << frame;
    const std::string bar = frame.substr(open + 1, close - open - 1);
    const auto percent_end = frame.find('%', close);
    ASSERT_NE(percent_end, std::string::npos) << frame;
    const int percent = std::stoi(frame.substr(close + 1, percent_end - close - 1));
    const auto filled = static_cast<int>(std::count(bar.begin(), bar.end(), '#'));
    EXPECT_EQ(filled, percent * static_cast<int>(bar.size()) / 100) << frame;
    EXPECT_EQ(bar.find_first_not_of("#-"), std::string::npos) << frame;
}

// The highest percent drawn so far on the first line of a terminal's
// output (the download's), or -1 before any.
int download_percent_drawn(const std::string &terminal_output) {
    const std::string plain = without_escapes(terminal_output);
    const std::string line = plain.substr(0, plain.find('\n'));
    int highest = -1;
    for (std::size_t at = line.find('%'); at != std::string::npos; at = line.find('%', at + 1)) {
        std::size_t start = at;
        while (start > 0 && std::isdigit(static_cast<unsigned char>(line[start - 1]))) --start;
        if (start < at) highest = std::max(highest, std::stoi(line.substr(start, at - start)));
    }
    return highest;
}

// Lets a server's handler send a body piece by piece, each piece only once
// the test allows it. Shared with the handler thread; every wait is bounded.
class piece_pacer {
   public:
    static constexpr std::size_t k_piece = 16384;

    void allow(std::size_t pieces) {
        std::lock_guard lock(mutex_);
        allowed_ = std::max(allowed_, pieces);
        changed_.notify_all();
    }
    void allow_all() { allow(std::numeric_limits<std::size_t>::max()); }
    // In the handler: waits until the piece that starts at offset may go.
    void wait_for_turn(std::size_t offset) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, k_child_time_limit, [&] { return allowed_ > offset / k_piece; });
    }

   private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t allowed_ = 0;
};

struct width_case {
    unsigned short columns;
    const char *term;
    const char *download_end;  // how the download's last frame starts
};

TEST_F(cli_install_progress, every_frame_fits_the_terminal_and_its_figures_agree) {
    const auto archive = std::make_shared<const std::string>(archive_bytes());
    const std::size_t bytes = archive->size();
    const double kib = static_cast<double>(bytes) / 1024.0;
    const std::string total = format("/%.1f KiB", kib);
    const width_case cases[] = {
        {20, "xterm", "3.12.6 [#####] 100%"},
        {40, "xterm", "Downloading 3.12.6  [############] 100%"},
        // The bytes of the total take room from the bar at 80 columns.
        {80, "xterm", "Downloading 3.12.6  [####################"},
        {200, "xterm", "Downloading 3.12.6  [########################] 100%  "},
        {80, "dumb", "Downloading 3.12.6  [####################"},
    };
    for (const width_case &c : cases) {
        SCOPED_TRACE(std::to_string(c.columns) + " columns, TERM=" + c.term);
        std::filesystem::remove_all(root());
        cli_env run_env = mirror_env();
        run_env.vars["TERM"] = c.term;
        // The download is drawn at many percents: each piece of the archive
        // goes out only once the command has drawn the percent of the one
        // before.
        const auto pacer = std::make_shared<piece_pacer>();
        server.on("/ftp/python/3.12.6/python-3.12.6-embed-amd64.zip",
                  [archive, pacer](const httplib::Request &, httplib::Response &res) {
                      res.set_content_provider(
                          archive->size(), "application/zip",
                          [archive, pacer](std::size_t offset, std::size_t length,
                                           httplib::DataSink &sink) {
                              pacer->wait_for_turn(offset);
                              const std::size_t to_piece_end =
                                  piece_pacer::k_piece - offset % piece_pacer::k_piece;
                              sink.write(archive->data() + offset, std::min(length, to_piece_end));
                              return true;
                          });
                  });
        cli_process install({"install", "3.12.6", "--root", root()}, run_env, true, c.columns);
        for (std::size_t sent = 0; sent < bytes; sent += piece_pacer::k_piece) {
            pacer->allow(sent / piece_pacer::k_piece + 1);
            const std::size_t received = std::min(sent + piece_pacer::k_piece, bytes);
            const int percent = static_cast<int>(static_cast<double>(received) /
                                                 static_cast<double>(bytes) * 100.0);
            if (!install.read_err_until([percent](const std::string &out) {
                    return download_percent_drawn(out) >= percent;
                })) {
                ADD_FAILURE() << percent << "% never drawn: " << install.err();
                break;
            }
        }
        pacer->allow_all();
        cli_result result = install.wait();
        ASSERT_EQ(result.exit_code, 0) << result.out;
        if (std::string(c.term) == "dumb") {
            EXPECT_EQ(result.out.find('\x1b'), std::string::npos) << result.out;
        }

        // One line per phase, however often it was redrawn, with the digest
        // between them; then the hint and the result.
        const auto lines = frames_per_line(result.out);
        ASSERT_EQ(lines.size(), 5u) << result.out;
        for (std::size_t phase : {0, 2}) {
            ASSERT_FALSE(lines[phase].empty());
            for (const std::string &frame : lines[phase]) {
                EXPECT_LT(frame.size(), c.columns) << frame;
                expect_bar_matches_percent(frame);
            }
        }
        EXPECT_GT(lines[0].size(), 5u) << "the download was drawn at a few percents only";
        // What a frame shows: on a dumb terminal it ends in the blanks that
        // erase a longer frame before it.
        const auto shown = [](const std::string &frame) {
            return frame.substr(0, frame.find_last_not_of(' ') + 1);
        };
        const std::string download_end = shown(lines[0].back());
        EXPECT_TRUE(download_end.starts_with(c.download_end)) << download_end;
        EXPECT_NE(download_end.find("] 100%"), std::string::npos) << download_end;
        // The bytes received of the total, wherever there is room for them,
        // and all of them at the end.
        if (c.columns >= 80) {
            EXPECT_TRUE(download_end.ends_with(format("  %.1f", kib) + total)) << download_end;
            for (const std::string &frame : lines[0]) {
                const std::string text = shown(frame);
                if (text.find('%') != std::string::npos) {
                    EXPECT_TRUE(text.ends_with(total)) << frame;
                }
            }
        }
    }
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

// A handler that answers only once the test opens the gate, as a slow
// server does.
http_server::handler answering_once_open(std::shared_ptr<gate> held, std::string body) {
    return [held, body = std::move(body)](const httplib::Request &, httplib::Response &res) {
        held->wait();
        res.set_content(body, "application/octet-stream");
    };
}

// The seconds a wait line that starts with shown says were waited: the
// figure in "<shown><seconds> s)", or nullopt before such a line.
std::optional<long> waited_seconds(const std::string &terminal_output, const std::string &shown) {
    const std::string plain = without_escapes(terminal_output);
    for (std::size_t at = plain.find(shown); at != std::string::npos;
         at = plain.find(shown, at + 1)) {
        const std::size_t digits = at + shown.size();
        std::size_t end = digits;
        while (end < plain.size() && std::isdigit(static_cast<unsigned char>(plain[end]))) ++end;
        if (end > digits && plain.compare(end, 3, " s)") == 0)
            return std::stol(plain.substr(digits, end - digits));
    }
    return std::nullopt;
}

TEST_F(cli_install_progress, a_terminal_says_what_a_quiet_download_waits_for) {
    struct wait_case {
        const char *name;
        bool slow_archive;  // else the digest's lookup is slow
        unsigned short columns;
        const char *term;
        const char *shown;  // the wait line, up to its seconds
    };
    constexpr wait_case k_cases[] = {
        {"the archive", true, k_terminal_columns, "xterm",
         "Downloading 3.12.6  waiting for the server ("},
        {"the digest", false, k_terminal_columns, "xterm",
         "Downloading 3.12.6  looking up the published SHA-256 ("},
        {"a narrow terminal", true, 36, "xterm", "\rwaiting for the server ("},
        {"a dumb terminal", true, k_terminal_columns, "dumb",
         "Downloading 3.12.6  waiting for the server ("},
    };
    for (const auto &c : k_cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(root());
        const std::string archive = archive_bytes();
        // The slow answer comes only once the command has said what it waits for.
        const auto held = std::make_shared<gate>();
        const opened_at_end release(held);
        if (c.slow_archive) {
            server.on("/ftp/python/3.12.6/python-3.12.6-embed-amd64.zip",
                      answering_once_open(held, archive));
            server.serve("/api/v2/downloads/release/", "[]");
        } else {
            server.serve("/ftp/python/3.12.6/python-3.12.6-embed-amd64.zip", archive);
            server.on("/api/v2/downloads/release/", answering_once_open(held, "[]"));
        }

        cli_env run_env = mirror_env();
        run_env.vars["TERM"] = c.term;
        cli_process install({"install", "3.12.6", "--root", root()}, run_env, true, c.columns);
        const bool shown = install.read_err_until(
            [&c](const std::string &out) { return waited_seconds(out, c.shown).has_value(); });
        held->open();
        cli_result result = install.wait();
        ASSERT_TRUE(shown) << result.out;
        EXPECT_EQ(result.exit_code, 0) << result.out;
        // Shown once the library has been quiet for a second.
        EXPECT_GE(waited_seconds(result.out, c.shown).value_or(0), 1) << result.out;
        // No drawing of the wait line reaches the last column, so none wraps.
        const std::string plain = without_escapes(result.out);
        for (std::size_t at = plain.find('\r'); at != std::string::npos;
             at = plain.find('\r', at + 1)) {
            const std::string drawn =
                plain.substr(at + 1, plain.find_first_of("\r\n", at + 1) - at - 1);
            if (drawn.find(" s)") != std::string::npos) {
                EXPECT_LT(drawn.size(), c.columns) << drawn;
            }
        }
        if (std::string_view(c.term) == "dumb") {
            EXPECT_EQ(result.out.find('\x1b'), std::string::npos) << result.out;
        }
        // Once the wait is over, the screen shows the download's own line.
        const std::vector<std::string> lines = screen_lines(result.out);
        ASSERT_FALSE(lines.empty());
        if (c.columns == k_terminal_columns) {
            EXPECT_TRUE(lines[0].starts_with(std::string("Downloading 3.12.6  ") + k_full_bar))
                << lines[0];
        }
    }
}

}  // namespace
}  // namespace kavel::test
