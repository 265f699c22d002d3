// The one writer of the line that kavel install redraws from two threads.
#include "terminal/line_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/support/captured_stream.h"

namespace kavel::cli {
namespace {

using test::captured_stream;

TEST(line_writer, a_drawing_erases_what_the_one_before_left_whoever_drew_it) {
    struct erase_case {
        const char *name;
        terminal_output output;
        const char *expected;
    };
    const erase_case cases[] = {
        {"escapes", {true, true}, "\rDownloading  waiting (3 s)\x1b[K\rDownloading  40%\x1b[K"},
        // The blanks cover what the longer line before showed, and no more.
        {"a dumb terminal",
         {true, false},
         "\rDownloading  waiting (3 s)\rDownloading  40%          "},
    };
    for (const erase_case &c : cases) {
        SCOPED_TRACE(c.name);
        captured_stream out;
        line_writer writer(out.get(), c.output);
        const std::uint64_t line = writer.line();
        // The notice's line, then the progress's shorter one.
        EXPECT_TRUE(writer.redraw(line, "Downloading  waiting (3 s)", 26));
        EXPECT_TRUE(writer.redraw(line, "Downloading  40%", 16));
        EXPECT_EQ(out.text(), c.expected);
    }
}

TEST(line_writer, a_drawing_for_a_line_that_has_ended_is_left_out) {
    captured_stream out;
    line_writer writer(out.get(), {true, false});
    const std::uint64_t download = writer.line();
    EXPECT_TRUE(writer.redraw(download, "Downloading  waiting (1 s)", 26));
    writer.finish_line("Downloading  100%", 17);
    // The notice, late: the download's line is over and stays as it ended.
    EXPECT_FALSE(writer.redraw(download, "Downloading  waiting (2 s)", 26));
    EXPECT_EQ(writer.line(), download + 1);
    EXPECT_TRUE(writer.redraw(writer.line(), "Unpacking  10%", 14));
    writer.end_line();
    EXPECT_EQ(out.text(),
              "\rDownloading  waiting (1 s)\rDownloading  100%         \n\rUnpacking  10%\n");
}

TEST(line_writer, elsewhere_each_line_is_printed_whole) {
    captured_stream out;
    line_writer writer(out.get(), {false, true});
    writer.print_line("Downloading 3.12.6");
    writer.print_line("Waiting for the server");
    EXPECT_EQ(out.text(), "Downloading 3.12.6\nWaiting for the server\n");
    EXPECT_EQ(writer.line(), 2u);
}

// The frames of each line: the texts between carriage returns.
std::vector<std::vector<std::string>> frames_of(const std::string &text) {
    std::vector<std::vector<std::string>> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> frames;
        std::istringstream frames_in(line);
        for (std::string frame; std::getline(frames_in, frame, '\r');)
            if (!frame.empty()) frames.push_back(frame);
        lines.push_back(frames);
    }
    return lines;
}

TEST(line_writer, two_threads_drawing_at_once_never_mix_their_lines) {
    constexpr int k_lines = 50;
    constexpr int k_frames = 40;
    const std::string notice = "waiting for the server (1 s)";
    captured_stream out;
    line_writer writer(out.get(), {true, true});
    std::atomic<bool> done{false};
    // The notice keeps drawing on the first line, as long as it may.
    const std::uint64_t first = writer.line();
    std::thread notice_thread([&] {
        while (!done && writer.redraw(first, notice, notice.size())) {
        }
    });
    for (int line = 0; line < k_lines; ++line) {
        for (int frame = 0; frame < k_frames; ++frame) {
            const std::string text =
                "line " + std::to_string(line) + " frame " + std::to_string(frame);
            writer.redraw(writer.line(), text, text.size());
        }
        const std::string last = "line " + std::to_string(line) + " done";
        writer.finish_line(last, last.size());
    }
    done = true;
    notice_thread.join();

    const auto lines = frames_of(out.text());
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(k_lines));
    for (int line = 0; line < k_lines; ++line) {
        SCOPED_TRACE("line " + std::to_string(line));
        const std::string own = "line " + std::to_string(line) + " ";
        ASSERT_FALSE(lines[line].empty());
        // Each line ends as its owner ended it, whatever the notice did.
        EXPECT_EQ(lines[line].back(), own + "done\x1b[K");
        for (const std::string &frame : lines[line]) {
            // Every frame is whole: its owner's text, then the erase.
            const bool noticed = line == 0 && frame == notice + "\x1b[K";
            EXPECT_TRUE(noticed || (frame.starts_with(own) && frame.ends_with("\x1b[K") &&
                                    frame.find("\x1b[K") == frame.size() - 3))
                << frame;
        }
    }
}

}  // namespace
}  // namespace kavel::cli
