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
    install_progress last;

    void report(const kavel_progress &progress) {
        const auto now = std::chrono::steady_clock::now();
        // A new phase, and the end of one, always go out, so the window
        // sees each at once.
        const bool due = progress.phase != last.phase ||
                         (progress.total > 0 && progress.done >= progress.total) ||
                         progress.percent - last.percent >= k_report_step ||
                         now - last_time >= k_report_interval;
        if (!due) return;
        last_time = now;
        last = {progress.phase, progress.done, progress.total, progress.percent, progress.speed};
        write_out(progress_line(last));
    }

    static int callback(void *user_data, const kavel_progress *progress) {
        static_cast<report_pacer *>(user_data)->report(*progress);
        return 0;
    }
};

// Cancel asks the library to stop, which then leaves what was there before.
void cancel_install(int) {
    kavel_cancel();
}

}  // namespace

int run_install_child(const char *root, const char *version) {
    // A window that went away must not end the install half-way by SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    struct sigaction cancel = {};
    cancel.sa_handler = &cancel_install;
    ::sigemptyset(&cancel.sa_mask);
    ::sigaction(SIGTERM, &cancel, nullptr);

    kavel_init(root && *root ? root : nullptr);
    report_pacer pacer;
    kavel_install_options options = {};
    options.size = sizeof options;
    options.progress = &report_pacer::callback;
    options.user_data = &pacer;
    options.require_digest = -1;
    const int status = kavel_install_with(version, &options);
    if (status == 0) {
        const char *detail = "";
        const int verification = kavel_archive_verification(&detail);
        write_out(verified_line(verification, detail));
    }
    write_out(status == 0 ? ok_line() : failed_line(last_reported_failure()));
    kavel_cleanup();
    return status == 0 ? 0 : 1;
}

}  // namespace kavel::gui
