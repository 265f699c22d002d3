/*
 * Turns the library's progress reports into what the user sees of each phase. report() stores the
 * figures and, on a terminal, draw() has them fitted to the current width and hands the text to
 * the shared writer; elsewhere only begin() prints. The phase moves from download to unpacking and
 * never back. line_open_ says whether a terminal line still has to be ended, which end_download()
 * or finish() does through end_line().
 */
#include "terminal/progress.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "terminal/progress_line.h"

namespace kavel::cli {
namespace {

// Speed changes at every report; redraw at most this often unless the
// whole percent changes.
constexpr auto k_redraw_interval = std::chrono::milliseconds(100);

// Both labels are 11 characters long, so the version and the bar stay in the same columns when the
// phase changes.
const char *phase_label(install_phase phase) {
    return phase == install_phase::downloading ? "Downloading" : "Unpacking  ";
}

}  // namespace

install_progress::install_progress(line_writer &writer, palette colours, progress_setup setup)
    : writer_(writer),
      output_(writer.output()),
      colours_(colours),
      setup_(std::move(setup)),
      phase_(setup_.first_phase) {}

void install_progress::start() {
    // report() calls this too if nothing has started yet, so a second call must not begin the line
    // again.
    if (started_) return;
    started_ = true;
    if (phase_ == install_phase::downloading) begin(phase_);
}

void install_progress::begin(install_phase phase) {
    phase_ = phase;
    // Until a report sets this again, the line shows label and version alone. done_ and total_
    // need no reset: draw() passes them on only while downloading.
    has_report_ = false;
    percent_ = 0;
    speed_ = 0;
    last_drawn_.clear();
    if (output_.terminal) {
        line_open_ = true;
        draw(true);
    } else if (phase == install_phase::downloading) {
        writer_.print_line("Downloading " + setup_.version);
    } else {
        writer_.print_line("Unpacking " + setup_.version + " into " + setup_.version_dir);
    }
}

void install_progress::report(const kavel_progress &report) {
    if (!started_) start();
    if (finished_) return;
    // std::clamp would let a NaN through, and draw() converts the percent to int, which is
    // undefined for NaN; a percent that is not finite counts as 0.
    const double percent =
        std::isfinite(report.percent) ? std::clamp(report.percent, 0.0, 100.0) : 0.0;
    switch (report.phase) {
        case KAVEL_PHASE_DOWNLOAD:
            if (phase_ != install_phase::downloading || download_over_) return;
            // Before the headers, nothing is known yet.
            if (report.done == 0 && report.total == 0) return;
            has_report_ = true;
            percent_ = percent;
            speed_ = std::isfinite(report.speed) ? std::max(report.speed, 0.0) : 0.0;
            done_ = report.done;
            total_ = report.total;
            if (output_.terminal) draw(false);
            return;
        case KAVEL_PHASE_VERIFY:
            // The whole body is in as its digest is looked up; the line stays
            // open for what is waited for meanwhile.
            if (phase_ != install_phase::downloading || download_over_ || !line_open_) return;
            percent_ = 100;
            // With no known total the bytes received become the total, so the line ends with two
            // equal figures instead of an unknown size.
            if (total_ == 0) total_ = done_;
            done_ = total_;
            draw(true);
            return;
        case KAVEL_PHASE_UNPACK:
            if (!unpacking_begun_) {
                // The order matters: the download's line is ended before the callback, which may
                // print lines of its own, and the unpacking's line is opened after it. With a kept
                // archive end_download() returns at once and the rest runs the same.
                end_download();
                if (setup_.before_unpacking) setup_.before_unpacking();
                unpacking_begun_ = true;
                begin(install_phase::unpacking);
            }
            has_report_ = true;
            percent_ = percent;
            if (output_.terminal) draw(false);
            return;
        default:
            return;
    }
}

void install_progress::end_download() {
    if (phase_ != install_phase::downloading || download_over_) return;
    download_over_ = true;
    // Off a terminal no line is open, and marking the download as over is all there is to do.
    if (!line_open_) return;
    has_report_ = true;
    percent_ = 100;
    if (total_ == 0) total_ = done_;
    done_ = total_;
    end_line();
}

void install_progress::end_line() {
    draw(true, true);
    line_open_ = false;
}

void install_progress::finish() {
    // Before start() this does nothing and leaves finished_ unset, so the object can still be
    // started.
    if (!started_ || finished_) return;
    finished_ = true;
    // A download cut short, or the unpacking: its line ends as it stands.
    if (line_open_) end_line();
}

int install_progress::columns() const {
    return terminal_columns(writer_.stream());
}

void install_progress::draw(bool force, bool last) {
    progress_figures figures;
    figures.label = phase_label(phase_);
    figures.version = setup_.version;
    figures.has_report = has_report_;
    figures.percent = percent_;
    if (phase_ == install_phase::downloading) {
        figures.speed_mib = speed_;
        figures.received_bytes = done_;
        figures.total_bytes = total_;
    }
    const fitted_line line = fit_progress_line(figures, columns(), colours_);

    auto now = std::chrono::steady_clock::now();
    // Going from 41.2 to 41.9 percent 40 ms after the last drawing is skipped, even if the speed
    // changed; reaching 42.0 draws at once. Forced drawings pass both tests but still update the
    // values compared here.
    if (!force) {
        if (line.text == last_drawn_) return;
        bool percent_changed = last_drawn_.empty() ||
                               static_cast<int>(percent_) != static_cast<int>(last_percent_drawn_);
        if (!percent_changed && now - last_draw_time_ < k_redraw_interval) return;
    }
    if (last)
        writer_.finish_line(line.text, line.width);
    else
        writer_.redraw(writer_.line(), line.text, line.width);
    last_drawn_ = line.text;
    last_percent_drawn_ = percent_;
    last_draw_time_ = now;
}

}  // namespace kavel::cli
