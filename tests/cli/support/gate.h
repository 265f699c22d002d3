// A one-way gate between a test and a server's handler thread: the handler
// waits until the test opens it.
#pragma once

#include <condition_variable>
#include <mutex>

namespace kavel::test {

// Opened once; shared with the handler thread, so it outlives the test body.
class gate {
   public:
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return open_; });
    }

   private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

}  // namespace kavel::test
