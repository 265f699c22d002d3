// What kavel install is waiting for when the library has gone quiet: the
// server's first answer, more of the body, or the published SHA-256 after
// the body. The library's progress reports stop during those waits, so a
// thread of its own watches the time since the last one.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "terminal/line_writer.h"

namespace kavel::cli {

class wait_notice {
   public:
    // Watches from now until stop() or destruction. On a terminal the
    // download's line (the writer's current line now) says what is
    // awaited, redrawn each second while the wait lasts and fitted to the
    // terminal's width, and never once that line has ended; elsewhere (a
    // log) one line is printed per longer wait. version is shown as given:
    // already terminal text.
    wait_notice(line_writer &writer, std::string version);
    ~wait_notice();
    wait_notice(const wait_notice &) = delete;
    wait_notice &operator=(const wait_notice &) = delete;

    // A progress report of the download phase (downloading false: the
    // download is over, and nothing more is waited for).
    void saw_report(double percent, bool downloading);
    // Ends the watch before anything else is printed.
    void stop();

    static constexpr std::chrono::seconds k_quiet_on_terminal{1};
    static constexpr std::chrono::seconds k_quiet_elsewhere{10};

   private:
    void watch();
    std::string waiting_for() const;

    line_writer &writer_;
    terminal_output output_;
    std::uint64_t download_line_;
    std::string version_;
    std::atomic<long long> last_report_ms_;
    std::atomic<int> reports_{0};
    std::atomic<bool> body_complete_{false};
    std::atomic<bool> downloading_{true};
    std::mutex mutex_;
    std::condition_variable stopping_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace kavel::cli
