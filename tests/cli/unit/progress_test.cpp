// What install_progress draws for a sequence of the library's reports.
#include "progress.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "cli/support/captured_stream.h"
#include "cli/support/cli_fixture.h"

namespace kavel::cli {
namespace {

using test::captured_stream;

struct report {
    double percent;
    double speed;
};

struct render_case {
    const char *name;
    std::vector<report> reports;
    int download_percent;  // -1: no download line
    int unpack_percent;    // -1: no unpacking line
};

// "[####----] 50%": the share of the bar filled, and the percent shown.
void expect_bar(const std::string &line, const std::string &label, int percent) {
    SCOPED_TRACE(line);
    ASSERT_TRUE(line.starts_with(label + " 3.12.6  [")) << line;
    const std::size_t open = line.find('['), close = line.find(']');
    ASSERT_NE(close, std::string::npos);
    const std::string bar = line.substr(open + 1, close - open - 1);
    const auto filled = static_cast<double>(
        bar.find_first_not_of('#') == std::string::npos ? bar.size() : bar.find_first_not_of('#'));
    EXPECT_EQ(bar.find_first_not_of('-', static_cast<std::size_t>(filled)), std::string::npos);
    EXPECT_LE(filled / static_cast<double>(bar.size()) * 100.0, percent);
    EXPECT_GT((filled + 1) / static_cast<double>(bar.size()) * 100.0, percent);
    char shown[16];
    std::snprintf(shown, sizeof shown, "] %3d%%", percent);
    EXPECT_NE(line.find(shown), std::string::npos);
}

TEST(install_progress, a_terminal_gets_one_redrawn_line_per_phase) {
    const render_case cases[] = {
        {"download then unpack", {{0, 0}, {40, 1.5}, {100, 2.0}, {30, 0}, {100, 0}}, 100, 100},
        {"download cut short", {{0, 0}, {12.5, 1.0}, {37.4, 1.2}}, 37, -1},
        {"out-of-range figures", {{-5, 1.0}, {250, 3.0}, {100, 0}}, 100, 100},
    };
    for (const render_case &c : cases) {
        SCOPED_TRACE(c.name);
        captured_stream out;
        progress_setup setup;
        setup.version = "3.12.6";
        setup.version_dir = "/nowhere/3.12.6";
        line_writer writer(out.get(), {true, true});
        install_progress progress(writer, palette(false), setup);
        progress.start();
        for (const report &r : c.reports) progress.report(r.percent, r.speed);
        progress.finish();
        const std::vector<std::string> lines = test::screen_lines(out.text());
        std::size_t at = 0;
        if (c.download_percent >= 0) {
            ASSERT_GT(lines.size(), at);
            expect_bar(lines[at++], "Downloading", c.download_percent);
        }
        if (c.unpack_percent >= 0) {
            ASSERT_GT(lines.size(), at);
            expect_bar(lines[at++], "Unpacking  ", c.unpack_percent);
        }
        EXPECT_EQ(lines.size(), at);
    }
}

TEST(install_progress, elsewhere_one_plain_line_as_each_phase_begins) {
    captured_stream out;
    progress_setup setup;
    setup.version = "3.12.6";
    setup.version_dir = "/nowhere/3.12.6";
    line_writer writer(out.get(), {false, true});
    install_progress progress(writer, palette(false), setup);
    progress.start();
    for (double percent : {10.0, 60.0, 100.0}) progress.report(percent, 1.0);
    for (double percent : {50.0, 100.0}) progress.report(percent, 0.0);
    progress.finish();
    EXPECT_EQ(out.text(), "Downloading 3.12.6\nUnpacking 3.12.6 into /nowhere/3.12.6\n");
}

}  // namespace
}  // namespace kavel::cli
