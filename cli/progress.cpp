#include "progress.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string_view>

namespace kavel::cli {
namespace {

struct close_dir {
    void operator()(DIR *dir) const noexcept { ::closedir(dir); }
};
using dir_stream = std::unique_ptr<DIR, close_dir>;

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

// The library writes a download to "<archive>.part-<pid>-<n>" and renames it
// when complete; the pid is ours, since the library runs in this process.
std::string find_partial_file(const std::string &archive_path) {
    auto slash = archive_path.rfind('/');
    if (slash == std::string::npos) return {};
    std::string dir = archive_path.substr(0, slash);
    std::string prefix =
        archive_path.substr(slash + 1) + ".part-" + std::to_string(::getpid()) + "-";
    dir_stream stream(::opendir(dir.c_str()));
    if (!stream) return {};
    while (const dirent *entry = ::readdir(stream.get())) {
        if (std::string_view(entry->d_name).starts_with(prefix)) return dir + "/" + entry->d_name;
    }
    return {};
}

}  // namespace

install_progress::install_progress(std::FILE *out, bool terminal, palette colours,
                                   progress_setup setup)
    : out_(out),
      terminal_(terminal),
      colours_(colours),
      setup_(std::move(setup)),
      phase_(setup_.first_phase) {}

void install_progress::callback(void *user_data, double percent, double speed) {
    static_cast<install_progress *>(user_data)->report(percent, speed);
}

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
    if (phase_ == install_phase::downloading) track_partial_file();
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

void install_progress::track_partial_file() {
    if (!partial_file_.empty() || setup_.archive_path.empty()) return;
    auto now = std::chrono::steady_clock::now();
    if (last_search_time_ != std::chrono::steady_clock::time_point{} &&
        now - last_search_time_ < k_redraw_interval)
        return;
    last_search_time_ = now;
    partial_file_ = find_partial_file(setup_.archive_path);
    if (!partial_file_.empty() && setup_.on_partial_file) setup_.on_partial_file(partial_file_);
}

long long install_progress::bytes_received() const {
    // The unfinished file while the download runs (its size lags behind by
    // what is still buffered), then the archive once it is complete.
    for (const std::string *path : {&partial_file_, &setup_.archive_path}) {
        struct stat status;
        if (!path->empty() && ::stat(path->c_str(), &status) == 0 && S_ISREG(status.st_mode))
            return static_cast<long long>(status.st_size);
    }
    return -1;
}

}  // namespace kavel::cli
