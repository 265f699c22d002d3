/*
 * Turns the library's stream of percent and speed reports into a display with a download and an
 * unpacking phase. report stores the figures and notices the change of phase, begin resets the
 * state for a phase, and draw decides whether the line is worth writing again. When the output is
 * no terminal, draw is not reached and only begin prints, once per phase. finish closes the last
 * line, after which reports have no effect.
 */
#include "progress.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "progress_line.h"

namespace kavel::cli {
namespace {

constexpr double k_mib = 1048576.0;
// Speed changes at every report; redraw at most this often unless the
// whole percent changes.
constexpr auto k_redraw_interval = std::chrono::milliseconds(100);

const char *phase_label(install_phase phase) {
    // The two trailing spaces bring the label to the 11 characters of "Downloading", so the rest
    // of the line keeps its column.
    return phase == install_phase::downloading ? "Downloading" : "Unpacking  ";
}

std::optional<double> file_mib(const std::string &path) {
    struct stat status;
    if (path.empty() || ::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return static_cast<double>(status.st_size) / k_mib;
}

}  // namespace

// phase_ is read from the member setup_, not from the parameter that was moved from. This relies
// on setup_ being declared before phase_ in the class.
install_progress::install_progress(line_writer &writer, palette colours, progress_setup setup)
    : writer_(writer),
      output_(writer.output()),
      colours_(colours),
      setup_(std::move(setup)),
      phase_(setup_.first_phase) {}

void install_progress::start() {
    if (started_) return;
    started_ = true;
    begin(phase_);
}

void install_progress::begin(install_phase phase) {
    phase_ = phase;
    has_report_ = false;
    percent_ = 0;
    speed_ = 0;
    last_drawn_.clear();
    if (output_.terminal)
        draw(true);
    else if (phase == install_phase::downloading)
        writer_.print_line("Downloading " + setup_.version);
    else
        writer_.print_line("Unpacking " + setup_.version + " into " + setup_.version_dir);
}

void install_progress::report(double percent, double speed) {
    if (!started_) start();
    if (finished_) return;
    // A report of percent 5 and speed 0 during the download first closes the download line at 100,
    // then begins unpacking, and then falls through, so that 5 becomes the first figure of the new
    // phase.
    if (phase_ == install_phase::downloading && speed == 0.0 && percent > 0.0) {
        // Unpacking starts once the archive is complete.
        download_complete_ = true;
        if (output_.terminal) {
            has_report_ = true;
            percent_ = 100;
            draw(true, true);
        }
        begin(install_phase::unpacking);
    }
    has_report_ = true;
    // The finite test is needed besides the clamp, because clamp hands a NaN back unchanged.
    percent_ = std::isfinite(percent) ? std::clamp(percent, 0.0, 100.0) : 0.0;
    speed_ = std::isfinite(speed) ? std::max(speed, 0.0) : 0.0;
    if (output_.terminal) draw(false);
}

void install_progress::finish() {
    if (!started_ || finished_) return;
    finished_ = true;
    if (output_.terminal) draw(true, true);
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
        // Exact only once the archive is complete: the unfinished file lags
        // behind the percent by what is still buffered.
        if (download_complete_) figures.received_mib = file_mib(setup_.archive_path);
    }
    const fitted_line line = fit_progress_line(figures, columns(), colours_);

    auto now = std::chrono::steady_clock::now();
    if (!force) {
        if (line.text == last_drawn_) return;
        // The whole percent is compared: from 41.2 to 41.9 the line waits for the interval, from
        // 41.9 to 42.0 it is drawn at once.
        bool percent_changed = last_drawn_.empty() ||
                               static_cast<int>(percent_) != static_cast<int>(last_percent_drawn_);
        if (!percent_changed && now - last_draw_time_ < k_redraw_interval) return;
    }
    // The last drawing goes through finish_line, so whatever is written next does not continue on
    // the progress line.
    if (last)
        writer_.finish_line(line.text, line.width);
    else
        writer_.redraw(writer_.line(), line.text, line.width);
    last_drawn_ = line.text;
    last_percent_drawn_ = percent_;
    last_draw_time_ = now;
}

}  // namespace kavel::cli
