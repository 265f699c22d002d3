#include "install_child.h"

#include <signal.h>

#include <chrono>

#include "install_report.h"
#include "kavel.h"

namespace kavel::gui {
namespace {

// The library reports many times a second; the window needs a few.
constexpr auto k_report_interval = std::chrono::milliseconds(100);
constexpr double k_report_step = 1.0;  // percent

struct report_pacer {
    std::chrono::steady_clock::time_point last_time{};
    double last_percent = -1;
    bool last_unpacking = false;

    void report(double percent, double speed) {
        const auto now = std::chrono::steady_clock::now();
        // Unpacking reports carry speed 0; the first one always goes out, so
        // the window sees the phase change at once.
        const bool unpacking = speed == 0 && percent > 0;
        const bool due = percent >= 100 || unpacking != last_unpacking ||
                         percent - last_percent >= k_report_step ||
                         now - last_time >= k_report_interval;
        if (!due) return;
        last_time = now;
        last_percent = percent;
        last_unpacking = unpacking;
        write_out(progress_line(percent, speed));
    }

    static void callback(void *user_data, double percent, double speed) {
        static_cast<report_pacer *>(user_data)->report(percent, speed);
    }
};

}  // namespace

int run_install_child(const char *root, const char *version) {
    // A window that went away must not end the install half-way by SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    kavel_init(root && *root ? root : nullptr);
    report_pacer pacer;
    const int status = kavel_install(version, &report_pacer::callback, &pacer);
    write_out(status == 0 ? ok_line() : failed_line(last_reported_failure()));
    kavel_cleanup();
    return status == 0 ? 0 : 1;
}

}  // namespace kavel::gui
