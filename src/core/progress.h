// What a running operation tells its host, and the host's request to stop
// it: the progress reports of kavel_install and kavel_install_with, and the
// cancel flag that kavel_cancel raises.
#pragma once

#include <cstdint>

#include "kavel.h"

namespace kavel {

// An operation that kavel_cancel can stop begins: a cancel asked for before
// now is forgotten.
void begin_cancellable_operation() noexcept;
// kavel_cancel was called, or a progress function returned non-zero, since
// the running operation began.
bool cancel_requested() noexcept;
// What kavel_cancel does: async-signal-safe, from any thread.
void request_cancel() noexcept;

// Where the reports of one operation go: nowhere, kavel_install's
// ProgressCallback, or kavel_install_with's kavel_progress_fn.
class progress_reporter {
   public:
    progress_reporter() noexcept = default;
    // Receives the download's reports while their total is known (percent
    // not clamped, average speed) and one per unpacked entry (speed 0); no
    // others, and it cannot stop the operation.
    progress_reporter(ProgressCallback callback, void *user_data) noexcept
        : callback_(callback), user_data_(user_data) {}
    // Receives every report; a non-zero result counts as kavel_cancel.
    progress_reporter(kavel_progress_fn progress, void *user_data) noexcept
        : progress_(progress), user_data_(user_data) {}

    bool listens() const noexcept { return callback_ || progress_; }

    // Hands the host a report of phase (KAVEL_PHASE_*): done of total
    // (total 0 when not known), speed in MiB/s. false when the operation is
    // to stop because a cancel was asked for, in which case nothing is
    // reported.
    bool report(int phase, std::uint64_t done, std::uint64_t total,
                double speed = 0.0) const noexcept;

   private:
    ProgressCallback callback_ = nullptr;
    kavel_progress_fn progress_ = nullptr;
    void *user_data_ = nullptr;
};

}  // namespace kavel
