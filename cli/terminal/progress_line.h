// The text of one progress line, fitted to a terminal's width.
#pragma once

#include <optional>
#include <string>

#include "terminal/terminal.h"

namespace kavel::cli {

struct progress_figures {
    std::string label;    // "Downloading" or "Unpacking  "
    std::string version;  // shown as given: already terminal text
    bool has_report = false;
    double percent = 0;               // 0 to 100
    std::optional<double> speed_mib;  // MiB/s, while downloading
    // While downloading: the bytes received, of the total when it is known (0: not).
    std::optional<unsigned long long> received_bytes;
    unsigned long long total_bytes = 0;
};

struct fitted_line {
    std::string text;     // with colours when the palette has them
    std::size_t width{};  // what the terminal shows: the text without colours
};

// The richest form that fits in columns - 1 (the last column is never
// written, so a terminal never wraps the line): label, version, bar, percent,
// speed and size; then without size, speed, label, bar (which narrows from 24
// to 5 cells before it goes), version. The percent is shown rounded down, and
// the bar's filled cells are computed from that shown figure, so the two
// always agree.
fitted_line fit_progress_line(const progress_figures &figures, int columns, const palette &colours);

// The download's line while the library waits on the server, in columns - 1
// like the progress line: "Downloading 3.12.6  waiting for the server (4 s)",
// else without the label, else without the version, else cut. version is
// shown as given: already terminal text.
std::string fit_wait_line(const std::string &version, const std::string &waiting_for,
                          long long seconds, int columns);

}  // namespace kavel::cli
