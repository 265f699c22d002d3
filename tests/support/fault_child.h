// Child processes for fault tests: a body run in a forked child that the
// test can kill, limit or run as another user, with every wait bounded.
//
//   kavel::test::forked_child child([&] {
//       kavel::test::limit_file_size(64 * 1024);
//       kavel_init(root.c_str());
//       const int result = kavel_install("3.12.6", nullptr, nullptr);
//       kavel::test::report_to_parent(kavel_last_error());
//       return result == 0 ? 0 : 1;
//   });
//   const auto outcome = child.wait();
//   EXPECT_EQ(outcome.how, child_end::exited);
//   EXPECT_EQ(outcome.report, "Failed to extract: ...");
//
// The child leaves through _exit, so no destructor or exit handler of the
// test process (temporary directories, servers) runs in it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

namespace kavel::test {

inline constexpr std::chrono::seconds k_child_time_limit{60};

enum class child_end { exited, killed, timed_out };

struct child_outcome {
    child_end how;
    int code;            // the exit status, or the signal that ended the child
    std::string report;  // everything the child passed to report_to_parent
};

class forked_child {
   public:
    // Forks at once; body's result is the child's exit status.
    explicit forked_child(const std::function<int()> &body);
    ~forked_child();  // a child still running is killed and reaped
    forked_child(const forked_child &) = delete;
    forked_child &operator=(const forked_child &) = delete;

    pid_t pid() const { return pid_; }
    void kill(int signal);
    // Waits for the end of the child, at most limit; a child still running
    // then is killed and the outcome says timed_out.
    child_outcome wait(std::chrono::milliseconds limit = k_child_time_limit);

   private:
    pid_t pid_ = -1;
    int report_fd_ = -1;
    int status_fd_ = -1;
    bool reaped_ = false;
};

// In the child: appends text to what the parent reads as the report.
void report_to_parent(const std::string &text);

// In the child: files may grow to at most bytes; a write beyond fails with
// EFBIG instead of raising SIGXFSZ. false when the limit cannot be set.
bool limit_file_size(unsigned long long bytes);

// In the child: the address space may grow by at most bytes beyond what it
// holds now; an allocation beyond fails. false when the limit cannot be set.
bool limit_address_space(unsigned long long bytes);

// In the child: drops every privilege to the user and group 65534
// ("nobody"). false when that fails.
bool drop_to_nobody();

// In the child: renameat2 with RENAME_EXCHANGE fails with EINVAL from now
// on, as on a file system that cannot exchange two directories; every other
// call works as before. false when that cannot be arranged.
bool refuse_rename_exchange();

// In the child: a memory file system of bytes is mounted at dir, seen by
// this process alone (a mount namespace of its own). false when the system
// does not allow it.
bool mount_small_file_system(const std::string &dir, unsigned long long bytes);

// Polls done every few milliseconds until it holds or limit has passed.
bool wait_until(const std::function<bool()> &done, std::chrono::milliseconds limit);

}  // namespace kavel::test
