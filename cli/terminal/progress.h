// What `kavel install` shows while the library downloads and unpacks,
// drawn from the phases of the library's reports.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "kavel.h"
#include "terminal/line_writer.h"
#include "terminal/terminal.h"

namespace kavel::cli {

enum class install_phase { downloading, unpacking };

struct progress_setup {
    std::string version;  // terminal text
    std::string version_dir;
    // downloading: the archive is downloaded first; unpacking: a kept
    // archive is unpacked, whose line begins with its first report.
    install_phase first_phase = install_phase::downloading;
    // Runs once the download's line has ended, before the unpacking's
    // begins: what the check of the archive found is said there.
    std::function<void()> before_unpacking;
};

// On a terminal: one line per phase, redrawn in place with a bar, percent,
// and for the download the speed and the bytes received of the total,
// never wider than the terminal. Elsewhere: one plain line as each phase
// begins, and no carriage returns. Everything goes through writer, which
// the wait notice shares.
class install_progress {
   public:
    install_progress(line_writer &writer, palette colours, progress_setup setup);
    install_progress(const install_progress &) = delete;
    install_progress &operator=(const install_progress &) = delete;

    // Shows the download's line when the archive is to be downloaded.
    void start();
    void report(const kavel_progress &report);
    // Ends the current phase's line; later reports are ignored.
    void finish();
    install_phase phase() const { return phase_; }

   private:
    void begin(install_phase phase);
    // The download is over: its line ends at 100 %.
    void end_download();
    // Draws the line once more and ends it.
    void end_line();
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
    bool line_open_ = false;  // a terminal line is being redrawn
    bool download_over_ = false;
    bool unpacking_begun_ = false;
    double percent_ = 0;
    double speed_ = 0;
    unsigned long long done_ = 0;   // bytes received
    unsigned long long total_ = 0;  // bytes in all; 0 when not known
    std::string last_drawn_;
    double last_percent_drawn_ = 0;
    std::chrono::steady_clock::time_point last_draw_time_{};
};

}  // namespace kavel::cli
