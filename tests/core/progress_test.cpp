#include "core/progress.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>
#include <vector>

#include "kavel.h"

namespace {

struct legacy_report {
    double percent;
    double speed;
    bool operator==(const legacy_report &) const = default;
};

void record_legacy(void *log, double percent, double speed) {
    static_cast<std::vector<legacy_report> *>(log)->push_back({percent, speed});
}

struct phase_log {
    std::vector<kavel_progress> reports;
    int stop_at = -1;  // the index of the report answered non-zero
    static int record(void *self, const kavel_progress *report) {
        auto *log = static_cast<phase_log *>(self);
        log->reports.push_back(*report);
        return static_cast<int>(log->reports.size()) - 1 == log->stop_at ? 1 : 0;
    }
};

struct report_case {
    const char *what;
    int phase;
    std::uint64_t done;
    std::uint64_t total;
    double speed;
    double percent;                       // as kavel_progress_fn receives it
    std::vector<legacy_report> callback;  // as a ProgressCallback receives it
};

// kavel_install's callback sees the download while its length is known (its
// percent not clamped) and each unpacked entry; the phase function sees all.
const report_case k_reports[] = {
    {"download, length known", KAVEL_PHASE_DOWNLOAD, 512, 2048, 1.5, 25.0, {{25.0, 1.5}}},
    {"download, length not known", KAVEL_PHASE_DOWNLOAD, 512, 0, 1.5, 0.0, {}},
    {"download past its declared length", KAVEL_PHASE_DOWNLOAD, 3, 2, 0.5, 100.0, {{150.0, 0.5}}},
    {"verify while hashing", KAVEL_PHASE_VERIFY, 1, 4, 0.0, 25.0, {}},
    {"verify a lookup", KAVEL_PHASE_VERIFY, 0, 0, 0.0, 0.0, {}},
    {"unpack", KAVEL_PHASE_UNPACK, 3, 4, 7.0, 75.0, {{75.0, 0.0}}},
};

class progress : public ::testing::Test {
   protected:
    void SetUp() override { kavel::begin_cancellable_operation(); }
    void TearDown() override { kavel::begin_cancellable_operation(); }
};

TEST_F(progress, each_kind_of_host_receives_the_reports_meant_for_it) {
    for (const auto &c : k_reports) {
        SCOPED_TRACE(c.what);
        std::vector<legacy_report> legacy;
        phase_log phases;
        EXPECT_TRUE(kavel::progress_reporter(record_legacy, &legacy)
                        .report(c.phase, c.done, c.total, c.speed));
        EXPECT_TRUE(kavel::progress_reporter(&phase_log::record, &phases)
                        .report(c.phase, c.done, c.total, c.speed));
        EXPECT_EQ(legacy, c.callback);
        ASSERT_EQ(phases.reports.size(), 1u);
        const kavel_progress &got = phases.reports[0];
        EXPECT_EQ(got.phase, c.phase);
        EXPECT_EQ(got.done, c.done);
        EXPECT_EQ(got.total, c.total);
        EXPECT_DOUBLE_EQ(got.percent, c.percent);
        EXPECT_DOUBLE_EQ(got.speed, c.phase == KAVEL_PHASE_DOWNLOAD ? c.speed : 0.0);
    }
}

TEST_F(progress, a_non_zero_answer_cancels_and_no_report_follows) {
    phase_log phases;
    phases.stop_at = 1;
    const kavel::progress_reporter reporter(&phase_log::record, &phases);
    EXPECT_TRUE(reporter.report(KAVEL_PHASE_UNPACK, 1, 3));
    EXPECT_FALSE(reporter.report(KAVEL_PHASE_UNPACK, 2, 3));
    EXPECT_TRUE(kavel::cancel_requested());
    EXPECT_FALSE(reporter.report(KAVEL_PHASE_UNPACK, 3, 3));
    EXPECT_EQ(phases.reports.size(), 2u);
}

TEST_F(progress, kavel_cancel_stops_every_kind_of_host_and_one_without_reports) {
    std::vector<legacy_report> legacy;
    phase_log phases;
    const kavel::progress_reporter reporters[] = {
        {}, {record_legacy, &legacy}, {&phase_log::record, &phases}};
    kavel_cancel();
    for (const auto &reporter : reporters)
        EXPECT_FALSE(reporter.report(KAVEL_PHASE_DOWNLOAD, 1, 2, 0.0));
    EXPECT_TRUE(legacy.empty());
    EXPECT_TRUE(phases.reports.empty());
}

TEST_F(progress, a_cancel_asked_for_before_an_operation_begins_is_forgotten) {
    kavel_cancel();
    EXPECT_TRUE(kavel::cancel_requested());
    kavel::begin_cancellable_operation();
    EXPECT_FALSE(kavel::cancel_requested());
    EXPECT_TRUE(kavel::progress_reporter().report(KAVEL_PHASE_UNPACK, 1, 1));
}

extern "C" void cancel_on_signal(int) {
    kavel_cancel();
}

TEST_F(progress, kavel_cancel_may_come_from_a_signal_handler_or_another_thread) {
    struct sigaction action {};
    struct sigaction before {};
    action.sa_handler = cancel_on_signal;
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &before), 0);
    ASSERT_EQ(std::raise(SIGUSR1), 0);
    ::sigaction(SIGUSR1, &before, nullptr);
    EXPECT_TRUE(kavel::cancel_requested());

    kavel::begin_cancellable_operation();
    std::thread([] { kavel_cancel(); }).join();
    EXPECT_TRUE(kavel::cancel_requested());
}

}  // namespace
