// Whether a stream is a terminal, and the few colours the command uses there.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace kavel::cli {

bool is_terminal(std::FILE *stream);

// How a terminal is driven: its width is asked at every redraw (a window may
// be resized meanwhile); a "dumb" one gets no escape sequence, so a shorter
// line is blanked with spaces instead.
struct terminal_output {
    bool terminal = false;
    bool escapes = true;
};

// The width of the terminal stream is on, else COLUMNS, else 80.
int terminal_columns(std::FILE *stream);

// TERM is "dumb": a terminal that takes no escape sequence at all.
bool is_dumb_terminal();

// Colour only on a terminal, never with NO_COLOR in the environment (whatever
// its value) and never on a "dumb" terminal.
bool colour_allowed(std::FILE *stream);

// Wraps texts in ANSI colour sequences when enabled, else leaves them as is.
class palette {
   public:
    explicit palette(bool enabled) : enabled_(enabled) {}
    static palette for_stream(std::FILE *stream) { return palette(colour_allowed(stream)); }

    std::string green(std::string_view text) const { return wrap("32", text); }
    std::string dim(std::string_view text) const { return wrap("2", text); }
    std::string bold(std::string_view text) const { return wrap("1", text); }

   private:
    std::string wrap(const char *code, std::string_view text) const;
    bool enabled_;
};

}  // namespace kavel::cli
