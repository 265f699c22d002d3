// What install_progress draws for a sequence of the library's reports.
#include "terminal/progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "cli/support/captured_stream.h"
#include "cli/support/cli_fixture.h"

namespace kavel::cli {
namespace {

using test::captured_stream;

// A report of the library: phase and percent, the rest made up to agree.
kavel_progress report_of(int phase, double percent) {
    // The download counts up to 1048576 bytes, so 40 percent gives 419430 done after the fraction
    // is cut off. Other phases count up to 40, where 30 percent gives 12.
    const unsigned long long total = phase == KAVEL_PHASE_DOWNLOAD ? 1048576 : 40;
    // The clamp is needed because converting a negative double to an unsigned type is undefined.
    // Only done is clamped: for -5 it is 0 and for 250 it equals total, while percent below keeps
    // the odd figure for install_progress to deal with.
    const auto done = static_cast<unsigned long long>(std::clamp(percent, 0.0, 100.0) / 100.0 *
                                                      static_cast<double>(total));
    return {phase, done, total, percent, phase == KAVEL_PHASE_DOWNLOAD ? 1.5 : 0.0};
}

struct report {
    int phase;
    double percent;
};

// The two percents are what each line must show at the end, not what was last reported. They
// differ when a later phase completes the download's line or a figure is out of range.
struct render_case {
    const char *name;
    std::vector<report> reports;
    int download_percent;  // -1: no download line
    int unpack_percent;    // -1: no unpacking line
};

// "[####----] 50%": the share of the bar filled, and the percent shown.
void expect_bar(const std::string &line, const std::string &label, int percent) {
    // The ASSERTs below leave only this helper, so the calling test goes on with its next check.
    SCOPED_TRACE(line);
    ASSERT_TRUE(line.starts_with(label + " 3.12.6  [")) << line;
    const std::size_t open = line.find('['), close = line.find(']');
    ASSERT_NE(close, std::string::npos);
    const std::string bar = line.substr(open + 1, close - open - 1);
    // Counts the leading # signs. A full bar has no other character to find, so its whole length
    // is taken instead.
    const auto filled = static_cast<double>(
        bar.find_first_not_of('#') == std::string::npos ? bar.size() : bar.find_first_not_of('#'));
    // Past the filled part only dashes may follow, up to the end of the bar.
    EXPECT_EQ(bar.find_first_not_of('-', static_cast<std::size_t>(filled)), std::string::npos);
    // Together with the next check this says that the filled cells are the percent rounded down,
    // whatever the bar's width. With 20 cells, 37 percent must fill 7: 35 is not above 37, and 8
    // cells would be 40.
    EXPECT_LE(filled / static_cast<double>(bar.size()) * 100.0, percent);
    EXPECT_GT((filled + 1) / static_cast<double>(bar.size()) * 100.0, percent);
    char shown[16];
    // The number is padded to three places, so 37 is looked for as "]  37%" with two spaces and
    // 100 with one.
    std::snprintf(shown, sizeof shown, "] %3d%%", percent);
    EXPECT_NE(line.find(shown), std::string::npos);
}

// A download last reported at 60 must end at 100 once an unpack report follows, but one with
// nothing after it stays at 37. The verify report adds no line of its own.
TEST(install_progress, a_terminal_gets_one_redrawn_line_per_phase) {
    const render_case cases[] = {
        {"download, lookup, unpack",
         {{KAVEL_PHASE_DOWNLOAD, 0},
          {KAVEL_PHASE_DOWNLOAD, 40},
          {KAVEL_PHASE_DOWNLOAD, 100},
          {KAVEL_PHASE_VERIFY, 0},
          {KAVEL_PHASE_UNPACK, 30},
          {KAVEL_PHASE_UNPACK, 100}},
         100,
         100},
        // The lookup ends the download's line at 100 %.
        {"download straight to unpack",
         {{KAVEL_PHASE_DOWNLOAD, 60}, {KAVEL_PHASE_UNPACK, 50}},
         100,
         50},
        {"download cut short",
         {{KAVEL_PHASE_DOWNLOAD, 0}, {KAVEL_PHASE_DOWNLOAD, 12.5}, {KAVEL_PHASE_DOWNLOAD, 37.4}},
         37,
         -1},
        {"out-of-range figures",
         {{KAVEL_PHASE_DOWNLOAD, -5}, {KAVEL_PHASE_DOWNLOAD, 250}, {KAVEL_PHASE_UNPACK, 100}},
         100,
         100},
    };
    for (const render_case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own stream, writer and progress, so nothing drawn by one case can
        // count in the next.
        captured_stream out;
        progress_setup setup;
        setup.version = "3.12.6";
        setup.version_dir = "/nowhere/3.12.6";
        line_writer writer(out.get(), {true, true});
        install_progress progress(writer, palette(false), setup);
        progress.start();
        for (const report &r : c.reports) progress.report(report_of(r.phase, r.percent));
        progress.finish();
        const std::vector<std::string> lines = test::screen_lines(out.text());
        // Index of the next line expected on the screen. The download's line comes first, and a
        // phase marked -1 doesn't move it.
        std::size_t at = 0;
        if (c.download_percent >= 0) {
            ASSERT_GT(lines.size(), at);
            expect_bar(lines[at++], "Downloading", c.download_percent);
        }
        if (c.unpack_percent >= 0) {
            ASSERT_GT(lines.size(), at);
            expect_bar(lines[at++], "Unpacking  ", c.unpack_percent);
        }
        // By now at equals the number of lines expected, so a leftover or doubled line fails here.
        EXPECT_EQ(lines.size(), at);
    }
}

// With the writer's first flag false nothing is redrawn: three download reports and two unpack
// reports still give one line each.
TEST(install_progress, elsewhere_one_plain_line_as_each_phase_begins) {
    captured_stream out;
    progress_setup setup;
    setup.version = "3.12.6";
    setup.version_dir = "/nowhere/3.12.6";
    // What the check found is said between the two phases.
    setup.before_unpacking = [&out] { std::fputs("checked\n", out.get()); };
    line_writer writer(out.get(), {false, true});
    install_progress progress(writer, palette(false), setup);
    progress.start();
    for (double percent : {10.0, 60.0, 100.0})
        progress.report(report_of(KAVEL_PHASE_DOWNLOAD, percent));
    progress.report(report_of(KAVEL_PHASE_VERIFY, 0));
    for (double percent : {50.0, 100.0}) progress.report(report_of(KAVEL_PHASE_UNPACK, percent));
    progress.finish();
    // Comparing the whole text also fixes the order, and that before_unpacking runs once although
    // both a verify report and unpack reports follow the download.
    EXPECT_EQ(out.text(), "Downloading 3.12.6\nchecked\nUnpacking 3.12.6 into /nowhere/3.12.6\n");
}

// The download's line shows the bytes received of the total as they come.
TEST(install_progress, the_download_shows_its_bytes_and_total) {
    captured_stream out;
    progress_setup setup;
    setup.version = "3.12.6";
    line_writer writer(out.get(), {true, true});
    install_progress progress(writer, palette(false), setup);
    progress.start();
    // Written out instead of using report_of, because the byte counts are what is tested: 3145728
    // of 10485760 bytes must appear as 3.0/10.0 MiB.
    progress.report({KAVEL_PHASE_DOWNLOAD, 3 * 1048576, 10 * 1048576, 30.0, 2.0});
    // Escapes are removed first, since an erase sequence after the text would otherwise keep
    // ends_with from matching.
    const std::string drawn = test::without_escapes(out.text());
    EXPECT_TRUE(drawn.ends_with("  30%  2.0 MiB/s  3.0/10.0 MiB")) << drawn;
    progress.report({KAVEL_PHASE_DOWNLOAD, 5 * 1048576, 0, 0.0, 2.0});  // no length declared
    // The two spaces before 5.0 matter: they rule out a figure and a slash in front of it, so a
    // total of 0 must leave the received bytes standing alone.
    EXPECT_TRUE(test::without_escapes(out.text()).ends_with("  5.0 MiB")) << out.text();
    progress.finish();
}

}  // namespace
}  // namespace kavel::cli
