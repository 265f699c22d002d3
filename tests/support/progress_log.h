// Progress hosts that keep every report, for comparison with the reports an
// operation should give: a ProgressCallback one, and a kavel_progress_fn one
// that can also cancel at a chosen report.
//
//   kavel::test::progress_log log;
//   kavel_install("3.12.6", &kavel::test::progress_log::record, &log);
//
//   kavel::test::phase_log phases;
//   phases.cancel_when = [](const kavel_progress &r) { return r.phase == KAVEL_PHASE_UNPACK; };
//   kavel_install_options options = phases.options();
//   kavel_install_with("3.12.6", &options);
#pragma once

#include <functional>
#include <vector>

#include "kavel.h"

namespace kavel::test {

struct progress_log {
    std::vector<double> percents;
    std::vector<double> speeds;
    static void record(void *self, double percent, double speed) {
        static_cast<progress_log *>(self)->percents.push_back(percent);
        static_cast<progress_log *>(self)->speeds.push_back(speed);
    }
};

struct phase_log {
    enum class how { answer_non_zero, call_kavel_cancel };

    std::vector<kavel_progress> reports;
    // Chooses the report at which the install is cancelled (empty: none).
    std::function<bool(const kavel_progress &)> cancel_when;
    how cancel_by = how::answer_non_zero;

    static int record(void *self, const kavel_progress *report) {
        auto *log = static_cast<phase_log *>(self);
        log->reports.push_back(*report);
        if (!log->cancel_when || !log->cancel_when(*report)) return 0;
        if (log->cancel_by == how::answer_non_zero) return 1;
        kavel_cancel();
        return 0;
    }

    kavel_install_options options(bool reinstall = false, int require_digest = -1) {
        return {sizeof(kavel_install_options), &phase_log::record, this, reinstall ? 1 : 0,
                require_digest};
    }

    std::vector<int> phases() const {
        std::vector<int> seen;
        for (const kavel_progress &report : reports) seen.push_back(report.phase);
        return seen;
    }
};

}  // namespace kavel::test
