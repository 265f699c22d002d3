// What `kavel install` shows while the library downloads and unpacks.
//
// The library reports percent and speed only. Download reports carry a speed
// above 0 (or percent 0 before the first byte); unpacking reports always
// carry speed 0 and a percent above 0. So the first report with speed 0 and
// percent above 0 starts the unpacking phase.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include "line_writer.h"
#include "terminal.h"

namespace kavel::cli {

enum class install_phase { downloading, unpacking };

struct progress_setup {
    std::string version;  // terminal text
    std::string version_dir;
    install_phase first_phase = install_phase::downloading;
    // The archive being downloaded: once it is complete, its size is the
    // bytes received.
    std::string archive_path;
};

// On a terminal: one line per phase, redrawn in place with a bar, percent,
// and for the download the speed (and, once complete, the bytes received),
// never wider than the terminal. Elsewhere: one plain line as each phase
// begins, and no carriage returns. Everything goes through writer, which
// the wait notice shares.
class install_progress {
   public:
    install_progress(line_writer &writer, palette colours, progress_setup setup);
    install_progress(const install_progress &) = delete;
    install_progress &operator=(const install_progress &) = delete;

    // Shows the first phase.
    void start();
    void report(double percent, double speed);
    // Ends the current phase's line; later reports are ignored.
    void finish();
    install_phase phase() const { return phase_; }

   private:
    void begin(install_phase phase);
    // Draws the current figures (unless unchanged or too soon after the
    // last drawing, when not forced); last: and ends the line.
    void draw(bool force, bool last = false);
    int columns() const;

    line_writer &writer_;
    terminal_output output_;
    palette colours_;
    progress_setup setup_;
    install_phase phase_;
    bool started_ = false;
    bool finished_ = false;
    bool has_report_ = false;
    bool download_complete_ = false;
    double percent_ = 0;
    double speed_ = 0;
    std::string last_drawn_;
    double last_percent_drawn_ = 0;
    std::chrono::steady_clock::time_point last_draw_time_{};
};

}  // namespace kavel::cli
