/*
 * Finds out from the system and the environment what a stream can show: its width, and whether
 * colour is allowed. The functions keep nothing between calls, whereas a palette holds the answer
 * it was built with.
 */
#include "terminal/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace kavel::cli {
namespace {

// When neither the terminal nor COLUMNS tells.
constexpr int k_default_columns = 80;

}  // namespace

bool is_terminal(std::FILE *stream) {
    return ::isatty(::fileno(stream)) == 1;
}

int terminal_columns(std::FILE *stream) {
    winsize size{};
    // The call fails when the stream is not a terminal, and a terminal may report 0 columns; both
    // cases go on to COLUMNS.
    if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    if (const char *env = std::getenv("COLUMNS")) {
        const int value = std::atoi(env);
        // atoi gives 0 for text without a number, which leads to the default.
        if (value > 0) return value;
    }
    return k_default_columns;
}

bool is_dumb_terminal() {
    const char *term = std::getenv("TERM");
    return term && std::strcmp(term, "dumb") == 0;
}

bool colour_allowed(std::FILE *stream) {
    if (std::getenv("NO_COLOR") != nullptr || is_dumb_terminal()) return false;
    return is_terminal(stream);
}

std::string palette::wrap(const char *code, std::string_view text) const {
    if (!enabled_ || text.empty()) return std::string(text);
    std::string out = "\x1b[";
    out += code;
    out += 'm';
    out += text;
    out += "\x1b[0m";
    return out;
}

}  // namespace kavel::cli
