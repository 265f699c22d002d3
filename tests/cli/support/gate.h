// A one-way gate between a test and a server's handler thread: the handler
// waits until the test opens it. Every wait is bounded, so neither side can
// hang on a gate the other never opens.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

#include "support/fault_child.h"

namespace kavel::test {

// Opened once; shared with the handler thread, so it outlives the test body.
class gate {
   public:
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Whether the gate opened within limit.
    bool wait(std::chrono::milliseconds limit = k_child_time_limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return open_; });
    }

   private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// Opens a gate when the test's scope ends, however it ends, so that no
// handler is left waiting on it while the server shuts down.
class opened_at_end {
   public:
    explicit opened_at_end(std::shared_ptr<gate> held) : held_(std::move(held)) {}
    ~opened_at_end() { held_->open(); }
    opened_at_end(const opened_at_end &) = delete;
    opened_at_end &operator=(const opened_at_end &) = delete;

   private:
    std::shared_ptr<gate> held_;
};

}  // namespace kavel::test
