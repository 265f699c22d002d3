/*
 * Draws, erases and ends lines on one stream. Each public call that writes holds mutex_ and
 * flushes before it returns, while draw leaves both to its callers. Ending a line advances line_
 * and sets width_ to 0, since a fresh line has nothing to erase.
 */
#include "terminal/line_writer.h"

namespace kavel::cli {

line_writer::line_writer(std::FILE *out, terminal_output output) : out_(out), output_(output) {}

std::uint64_t line_writer::line() const {
    const std::lock_guard lock(mutex_);
    return line_;
}

bool line_writer::redraw(std::uint64_t line, const std::string &text, std::size_t width) {
    const std::lock_guard lock(mutex_);
    // Another thread may have ended the line since the caller asked for its number.
    if (line != line_) return false;
    draw(text, width);
    std::fflush(out_);
    return true;
}

void line_writer::finish_line(const std::string &text, std::size_t width) {
    const std::lock_guard lock(mutex_);
    draw(text, width);
    std::fputs("\n", out_);
    std::fflush(out_);
    ++line_;
    width_ = 0;
}

void line_writer::end_line() {
    const std::lock_guard lock(mutex_);
    std::fputs("\n", out_);
    std::fflush(out_);
    ++line_;
    width_ = 0;
}

void line_writer::print_line(const std::string &text) {
    const std::lock_guard lock(mutex_);
    std::fprintf(out_, "%s\n", text.c_str());
    std::fflush(out_);
    ++line_;
    width_ = 0;
}

void line_writer::draw(const std::string &text, std::size_t width) {
    // Without escapes, going from 30 columns to 24 appends 6 blanks.
    std::string erase;
    if (output_.escapes)
        erase = "\x1b[K";
    else if (width_ > width)
        erase = std::string(width_ - width, ' ');
    std::fprintf(out_, "\r%s%s", text.c_str(), erase.c_str());
    width_ = width;
}

}  // namespace kavel::cli
