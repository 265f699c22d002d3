/*
 * Holds the one cancel flag of the process and passes progress on to the host function a reporter
 * was given. Reporters share that flag, and it stays raised until begin_cancellable_operation
 * lowers it, so that call belongs before an operation's first report.
 */
#include "core/progress.h"

#include <algorithm>
#include <atomic>

namespace kavel {
namespace {

// Raised from signal handlers and other threads, so it must never take a lock.
std::atomic<bool> s_cancel_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "kavel_cancel is async-signal-safe");

double percent_of(std::uint64_t done, std::uint64_t total) noexcept {
    // Callers must rule out a total of 0 first.
    return static_cast<double>(done) / static_cast<double>(total) * 100.0;
}

}  // namespace

void begin_cancellable_operation() noexcept {
    s_cancel_requested.store(false);
}

bool cancel_requested() noexcept {
    return s_cancel_requested.load();
}

void request_cancel() noexcept {
    s_cancel_requested.store(true);
}

bool progress_reporter::report(int phase, std::uint64_t done, std::uint64_t total,
                               double speed) const noexcept {
    if (cancel_requested()) return false;
    if (progress_) {
        // A done of 150 with a total of 100 is reported here as 100.0 percent.
        const kavel_progress report{phase, done, total,
                                    total > 0 ? std::min(percent_of(done, total), 100.0) : 0.0,
                                    phase == KAVEL_PHASE_DOWNLOAD ? speed : 0.0};
        if (progress_(user_data_, &report) != 0) request_cancel();
    } else if (callback_ && total > 0) {
        if (phase == KAVEL_PHASE_DOWNLOAD)
            callback_(user_data_, percent_of(done, total), speed);
        else if (phase == KAVEL_PHASE_UNPACK)
            callback_(user_data_, percent_of(done, total), 0.0);
    }
    // Read again, since the host function or another thread may have raised the flag during the
    // call.
    return !cancel_requested();
}

}  // namespace kavel

extern "C" void kavel_cancel(void) noexcept {
    kavel::request_cancel();
}
