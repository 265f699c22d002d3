#include "progress.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string_view>

namespace kavel::cli {
namespace {

constexpr int k_bar_width = 24;
constexpr double k_mib = 1048576.0;
// Speed and byte counts change at every report; redraw them at most this
// often unless the whole percent changes.
constexpr auto k_redraw_interval = std::chrono::milliseconds(100);

const char *phase_label(install_phase phase) {
    return phase == install_phase::downloading ? "Downloading" : "Unpacking  ";
}

std::string format(const char *fmt, double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, value);
    return buf;
}

}  // namespace

install_progress::install_progress(std::FILE *out, bool terminal, palette colours,
                                   progress_setup setup)
    : out_(out),
      terminal_(terminal),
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
    phase_start_ = std::chrono::steady_clock::now();
    if (terminal_) {
        draw(true);
    } else if (phase == install_phase::downloading) {
        std::fprintf(out_, "Downloading %s\n", setup_.version.c_str());
    } else {
        std::fprintf(out_, "Unpacking %s into %s\n", setup_.version.c_str(),
                     setup_.version_dir.c_str());
    }
    std::fflush(out_);
}

void install_progress::report(double percent, double speed) {
    if (!started_) start();
    if (finished_) return;
    if (phase_ == install_phase::downloading && speed == 0.0 && percent > 0.0) {
        if (terminal_) {
            draw(true);  // the download's last state, with the archive's full size
            std::fputs("\n", out_);
        }
        begin(install_phase::unpacking);
    }
    has_report_ = true;
    percent_ = std::isfinite(percent) ? std::clamp(percent, 0.0, 100.0) : 0.0;
    speed_ = std::isfinite(speed) ? std::max(speed, 0.0) : 0.0;
    if (terminal_) draw(false);
}

void install_progress::finish() {
    if (!started_ || finished_) return;
    finished_ = true;
    if (terminal_) {
        draw(true);
        std::fputs("\n", out_);
        std::fflush(out_);
    }
}

void install_progress::draw(bool force) {
    std::string text = line();
    auto now = std::chrono::steady_clock::now();
    if (!force) {
        if (text == last_drawn_) return;
        bool percent_changed = last_drawn_.empty() ||
                               static_cast<int>(percent_) != static_cast<int>(last_percent_drawn_);
        if (!percent_changed && now - last_draw_time_ < k_redraw_interval) return;
    }
    last_drawn_ = text;
    last_percent_drawn_ = percent_;
    last_draw_time_ = now;
    // Carriage return, the line, then clear what a longer earlier line left.
    std::fprintf(out_, "\r%s\x1b[K", text.c_str());
    std::fflush(out_);
}

std::string install_progress::line() const {
    std::string text = colours_.bold(phase_label(phase_));
    text += ' ';
    text += setup_.version;
    if (!has_report_) return text;

    int filled = static_cast<int>(percent_ / 100.0 * k_bar_width);  // full only at 100%
    text += "  [";
    text += colours_.green(std::string(filled, '#'));
    text += std::string(k_bar_width - filled, '-');
    text += "] ";
    text += format("%3.0f%%", percent_);
    if (phase_ == install_phase::downloading) {
        text += format("  %.1f MiB/s", speed_);
        if (long long bytes = bytes_received(); bytes >= 0)
            text += format("  %.1f MiB", static_cast<double>(bytes) / k_mib);
    }
    return text;
}

long long install_progress::bytes_received() const {
    // The archive once it is complete; before, the average speed the library
    // reports times the time since the download began.
    struct stat status;
    if (!setup_.archive_path.empty() && ::stat(setup_.archive_path.c_str(), &status) == 0 &&
        S_ISREG(status.st_mode))
        return static_cast<long long>(status.st_size);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - phase_start_;
    return static_cast<long long>(speed_ * k_mib * elapsed.count());
}

}  // namespace kavel::cli
