// The one writer of a stream on which `kavel install` redraws a line in
// place. The progress (on the thread that calls the library) and the wait
// notice (on a thread of its own) both draw on the download's line: each
// call here is whole under one lock, the writer knows what the line shows,
// so a drawing erases exactly what the one before left whoever drew it,
// and a drawing meant for a line that has ended is left out.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "terminal/terminal.h"

namespace kavel::cli {

class line_writer {
   public:
    line_writer(std::FILE *out, terminal_output output);
    line_writer(const line_writer &) = delete;
    line_writer &operator=(const line_writer &) = delete;

    std::FILE *stream() const { return out_; }
    const terminal_output &output() const { return output_; }

    // The number of the line drawings go to now, from 0; each ended line
    // moves it on by one.
    std::uint64_t line() const;
    // Draws text over the current line: a carriage return, the text, then
    // what erases the rest of the line before (an escape, or on a dumb
    // terminal blanks). width: the columns text takes on screen. Left out,
    // returning false, when line is no longer the current line.
    bool redraw(std::uint64_t line, const std::string &text, std::size_t width);
    // The same on the current line, which it then ends with a line feed.
    void finish_line(const std::string &text, std::size_t width);
    // Ends the current line as it stands.
    void end_line();
    // A whole line of its own, line feed added (where nothing is redrawn:
    // in a log).
    void print_line(const std::string &text);

   private:
    void draw(const std::string &text, std::size_t width);  // lock held

    std::FILE *out_;
    terminal_output output_;
    mutable std::mutex mutex_;
    std::uint64_t line_ = 0;
    std::size_t width_ = 0;  // what the current line shows
};

}  // namespace kavel::cli
