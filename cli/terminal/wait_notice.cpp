/*
 * Runs a thread that wakes every 250 ms and, once reports have been quiet long enough, says what
 * is awaited. saw_report() passes its news through atomics without taking the mutex, which is
 * there for stop_ and the condition variable. stop() joins the thread, so the thread writes
 * nothing after it returns; the destructor calls it as well.
 */
#include "terminal/wait_notice.h"

#include <pthread.h>
#include <signal.h>

#include "terminal/progress_line.h"

namespace kavel::cli {
namespace {

constexpr auto k_tick = std::chrono::milliseconds(250);
constexpr auto k_terminal_redraw = std::chrono::seconds(1);

// The steady clock does not jump when the system time is set, so the waits measured stay true.
long long now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

wait_notice::wait_notice(line_writer &writer, std::string version)
    : writer_(writer),
      output_(writer.output()),
      download_line_(writer.line()),
      version_(std::move(version)),
      last_report_ms_(now_ms()) {
    // Ctrl-C is handled on the main thread, which owns the cleanup.
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    // A new thread inherits the mask of the one that creates it, so the signals are blocked before
    // the start and the caller's mask is put back after it.
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    thread_ = std::thread([this] {
        // An exception must not end the command from this thread. The
        // notice is a hint: without memory for its line it stops, and the
        // install goes on.
        try {
            watch();
        } catch (...) {
        }
    });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

wait_notice::~wait_notice() {
    stop();
}

void wait_notice::saw_report(double percent, bool downloading) {
    // Once set this is not cleared, so later waits in the download are described as the lookup.
    if (percent >= 100.0) body_complete_ = true;
    downloading_ = downloading;
    ++reports_;
    last_report_ms_ = now_ms();
}

void wait_notice::stop() {
    {
        std::lock_guard lock(mutex_);
        // A second call, such as the destructor's after an explicit stop(), ends here; joining a
        // thread twice throws.
        if (stop_) return;
        stop_ = true;
    }
    stopping_.notify_all();
    // The lock is released by now: the thread needs it to leave its wait, and joining while
    // holding it would hang.
    thread_.join();
}

std::string wait_notice::waiting_for() const {
    if (body_complete_) return "looking up the published SHA-256";
    if (reports_ == 0) return "waiting for the server";
    return "waiting for more data from the server";
}

void wait_notice::watch() {
    const long long quiet_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   output_.terminal ? k_quiet_on_terminal : k_quiet_elsewhere)
                                   .count();
    long long noted_report = -1;  // the report whose wait was last shown
    long long last_drawn_ms = 0;
    std::unique_lock lock(mutex_);
    // The lock is given up only during the wait and held while a line is written, so stop() lets a
    // write in progress finish.
    while (!stopping_.wait_for(lock, k_tick, [this] { return stop_; })) {
        if (!downloading_) continue;
        const long long since = last_report_ms_;
        const long long quiet = now_ms() - since;
        if (quiet < quiet_ms) continue;
        if (output_.terminal) {
            // Checks come four times a second, but the line is redrawn at most once a second, as
            // its count is in whole seconds: 4200 ms shows as 4 s.
            if (now_ms() - last_drawn_ms <
                std::chrono::duration_cast<std::chrono::milliseconds>(k_terminal_redraw).count())
                continue;
            last_drawn_ms = now_ms();
            const int columns = terminal_columns(writer_.stream());
            const std::string line = fit_wait_line(version_, waiting_for(), quiet / 1000, columns);
            if (!writer_.redraw(download_line_, line, line.size())) return;  // the download is over
        } else {
            // The time of the last report identifies the wait: it is noted once, and again only
            // after a new report is followed by another long silence.
            if (noted_report == since) continue;
            noted_report = since;
            std::string text = waiting_for();
            // Turns the first letter into a capital, 'w' into 'W'. This relies on waiting_for()
            // returning texts that begin with a small ASCII letter.
            text[0] = static_cast<char>(text[0] - 'a' + 'A');
            writer_.print_line(text);
        }
    }
}

}  // namespace kavel::cli
