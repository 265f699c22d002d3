// The command's text helpers as tables: what terminal_text keeps and
// replaces, progress lines at every width, and library messages in the
// command's voice.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "host/failure.h"
#include "terminal/progress_line.h"
#include "terminal/terminal_text.h"

namespace kavel::cli {
namespace {

// The texts are std::string and not const char * because one input holds a NUL, which would end a
// C string early.
struct text_case {
    const char *name;
    std::string in;
    std::string shown;
};

TEST(terminal_text, replaces_every_control_and_keeps_printable_utf8) {
    const text_case cases[] = {
        {"plain", "3.12.6 at /root/versions", "3.12.6 at /root/versions"},
        {"escape sequence", "a\x1b[2Jb", "a?[2Jb"},
        {"title", "\x1b]0;pwned\x07", "?]0;pwned?"},
        {"line breaks and tabs", "a\nb\rc\td", "a?b?c?d"},
        {"NUL and DEL", std::string("a\0b\x7f", 4), "a?b?"},
        {"C1 control as UTF-8",
         "a\xc2\x9b"
         "2J",
         "a?2J"},
        {"last C1 control", "\xc2\x9f", "?"},
        {"first character after C1", "\xc2\xa0", "\xc2\xa0"},
        {"lone C1 byte",
         "a\x9b"
         "2J",
         "a?2J"},
        {"accents and emoji", "caf\xc3\xa9 \xf0\x9f\x90\x8d", "caf\xc3\xa9 \xf0\x9f\x90\x8d"},
        {"cut sequence", "caf\xc3", "caf?"},
        {"overlong slash", "\xc0\xaf", "??"},
        {"overlong three bytes", "\xe0\x80\xaf", "???"},
        {"surrogate", "\xed\xa0\x80", "???"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "????"},
    };
    for (const text_case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(terminal_text(c.in), c.shown);
    }
}

TEST(terminal_text, lines_keep_line_feeds_and_tabs_only) {
    // The carriage return and the escape become one question mark each, while both line feeds and
    // the tab stay.
    EXPECT_EQ(terminal_lines("[1,\n\t2]\r\x1b[2J\n"), "[1,\n\t2]??[2J\n");
}

// Only colour sequences, which end in 'm', are understood here; any other escape would swallow the
// text up to the next 'm'.
std::string without_colours(const std::string &text) {
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\x1b') {
            while (i < text.size() && text[i] != 'm') ++i;
            // `i` rests on the closing 'm' here and the loop's own increment steps over it. A
            // sequence that never closes drops the rest of the text.
            continue;
        }
        plain += text[i];
    }
    return plain;
}

// The bar's filled cells are the shown percent of its cells, rounded down.
void expect_agreement(const std::string &line) {
    const auto open = line.find('['), close = line.find(']');
    // Narrow lines carry no bar, and then there is nothing to compare.
    if (open == std::string::npos) return;
    const std::string bar = line.substr(open + 1, close - open - 1);
    // std::stoi skips the blanks after the bracket and stops at the percent sign, so "  50%" reads
    // as 50.
    const int percent = std::stoi(line.substr(close + 1));
    const auto filled = static_cast<int>(std::count(bar.begin(), bar.end(), '#'));
    // Integer division does the rounding down: 50 percent of 5 cells is 250 / 100 = 2, drawn as
    // "[##---]".
    EXPECT_EQ(filled, percent * static_cast<int>(bar.size()) / 100) << line;
}

TEST(progress_line, never_reaches_the_last_column_at_any_width) {
    const palette colours(true);
    // Fractions such as 49.99 and 99.6 catch a bar computed from the exact figure while the
    // printed percent is a whole number, which could leave the two disagreeing.
    for (double percent : {0.0, 0.4, 12.5, 49.99, 99.6, 100.0}) {
        progress_figures download{"Downloading", "3.12.6", true, percent, 1234.5, std::nullopt};
        progress_figures done{"Downloading", "3.12.6", true, percent, 12.3, 25.4};
        progress_figures unpack{"Unpacking  ", "3.12.6", true, percent, std::nullopt, std::nullopt};
        // A 63-character name is too long for many of the widths tried, so the fitting has to work
        // without it there.
        progress_figures long_name{"Downloading", std::string(63, 'x'), true, percent, 1.0, 2.0};
        for (const progress_figures &figures : {download, done, unpack, long_name}) {
            for (int columns = 1; columns <= 250; ++columns) {
                SCOPED_TRACE(std::to_string(columns) + " columns, " + std::to_string(percent) +
                             "%, " + figures.version);
                const fitted_line line = fit_progress_line(figures, columns, colours);
                const std::string plain = without_colours(line.text);
                // Colours are on, so the text is longer than what it shows; `width` has to count
                // the visible characters alone.
                EXPECT_EQ(plain.size(), line.width);
                // The last column stays free because writing there can make a terminal wrap. At
                // one column this leaves room for nothing.
                EXPECT_LT(line.width, static_cast<std::size_t>(std::max(columns, 1)));
                EXPECT_EQ(plain.find('\n'), std::string::npos);
                expect_agreement(plain);
                // The percent survives down to its own width.
                if (columns > 4) {
                    EXPECT_NE(plain.find('%'), std::string::npos) << plain;
                }
            }
        }
    }
}

// `columns` is the terminal's width, so `line` has to be at least one character shorter, or empty.
struct layout_case {
    int columns;
    const char *line;
};

// The bar shrinks first, from 24 cells down to 5, and after that the size, the rate, the word
// "Downloading", the bar and the version go in turn. Dropping a part lets the bar grow again. At
// 60 columns the other parts take 54 cells and the bar 5, which fills 59. At 59 columns the bar
// would fall to 4, so the size goes and the bar widens to 19.
TEST(progress_line, drops_the_least_needed_parts_first) {
    progress_figures figures{"Downloading", "3.12.6", true, 50, 12.3, {}};
    figures.received_bytes = 13317415;  // 12.7 MiB
    figures.total_bytes = 26634830;     // 25.4 MiB
    const layout_case cases[] = {
        {200, "Downloading 3.12.6  [############------------]  50%  12.3 MiB/s  12.7/25.4 MiB"},
        {85, "Downloading 3.12.6  [############------------]  50%  12.3 MiB/s  12.7/25.4 MiB"},
        {65, "Downloading 3.12.6  [#####-----]  50%  12.3 MiB/s  12.7/25.4 MiB"},
        {60, "Downloading 3.12.6  [##---]  50%  12.3 MiB/s  12.7/25.4 MiB"},
        // Too narrow for the narrowest bar beside the size: the size goes.
        {59, "Downloading 3.12.6  [#########----------]  50%  12.3 MiB/s"},
        {50, "Downloading 3.12.6  [#####-----]  50%  12.3 MiB/s"},
        {40, "Downloading 3.12.6  [######------]  50%"},
        {20, "3.12.6 [##---]  50%"},
        {12, "3.12.6  50%"},
        {8, " 50%"},
    };
    for (const layout_case &c : cases) {
        SCOPED_TRACE(c.columns);
        // Without colours the text holds no escapes and can be compared as it stands.
        EXPECT_EQ(fit_progress_line(figures, c.columns, palette(false)).text, c.line);
    }
}

TEST(wait_line, keeps_what_fits_and_never_reaches_the_last_column) {
    // The full line is 49 characters, so it needs 50 columns. At 49 "Downloading" goes, at 37 the
    // version goes too, and below 30 the remaining text is cut: 12 columns leave the 11 characters
    // of "waiting for".
    const layout_case cases[] = {
        {80, "Downloading 3.12.6  waiting for the server (12 s)"},
        {50, "Downloading 3.12.6  waiting for the server (12 s)"},
        {49, "3.12.6  waiting for the server (12 s)"},
        {38, "3.12.6  waiting for the server (12 s)"},
        {37, "waiting for the server (12 s)"},
        {30, "waiting for the server (12 s)"},
        {12, "waiting for"},
        {1, ""},
        {0, ""},
    };
    for (const layout_case &c : cases) {
        SCOPED_TRACE(c.columns);
        EXPECT_EQ(fit_wait_line("3.12.6", "waiting for the server", 12, c.columns), c.line);
    }
    // The count starts at 1 because no length is below zero columns; the table covers width 0 with
    // an empty line.
    for (int columns = 1; columns <= 250; ++columns) {
        SCOPED_TRACE(columns);
        EXPECT_LT(fit_wait_line("3.12.6", "looking up the published SHA-256", 1234, columns).size(),
                  static_cast<std::size_t>(columns));
    }
}

}  // namespace
}  // namespace kavel::cli

namespace kavel::cli {
namespace {

// Library messages in the command's voice: a sentence's first common word
// in lower case, a name kept as it is written.
TEST(in_voice, lowers_a_first_common_word_and_keeps_names) {
    struct voice_case {
        const char *message;
        const char *voiced;
    };
    // Capital letters alone do not settle the matter: "Version" is lowered but "Python", written
    // the same way, is kept as a name. Only the first word changes, so "Python" inside "No active
    // Python version" stays. Words in capitals throughout, a single letter and an empty message
    // come back unchanged.
    constexpr voice_case k_cases[] = {
        {"Version 3.12 is not installed", "version 3.12 is not installed"},
        {"Failed to extract: /r/versions/3.12.6/Lib", "failed to extract: /r/versions/3.12.6/Lib"},
        {"No active Python version specified or found",
         "no active Python version specified or found"},
        {"Python version 3.9 is not installed at /r", "Python version 3.9 is not installed at /r"},
        {"HTTP response code: 404", "HTTP response code: 404"},
        {"SHA-256 mismatch for a: expected b, got c", "SHA-256 mismatch for a: expected b, got c"},
        {"KAVEL_PYTHON_MIRROR is not a usable origin: x",
         "KAVEL_PYTHON_MIRROR is not a usable origin: x"},
        {"curl failed: Timeout was reached", "curl failed: Timeout was reached"},
        {"A", "A"},
        {"", ""},
    };
    for (const voice_case &c : k_cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(in_voice(c.message), c.voiced);
    }
}

}  // namespace
}  // namespace kavel::cli
