// A ProgressCallback host that keeps every report, for comparison with the
// reports an operation should give.
//
//   kavel::test::progress_log log;
//   kavel_install("3.12.6", &kavel::test::progress_log::record, &log);
#pragma once

#include <vector>

namespace kavel::test {

struct progress_log {
    std::vector<double> percents;
    std::vector<double> speeds;
    static void record(void *self, double percent, double speed) {
        static_cast<progress_log *>(self)->percents.push_back(percent);
        static_cast<progress_log *>(self)->speeds.push_back(speed);
    }
};

}  // namespace kavel::test
