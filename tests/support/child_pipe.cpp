/*
 * Each class owns one pipe, made before the fork so that test and child share it. ready_line sends
 * bytes through it, while stop_signal writes none: its message is the end of file a reader sees
 * once every copy of the write end is closed. That is why a child calls listen() before it waits.
 */
#include "support/child_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace kavel::test {

ready_line::ready_line() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
}

ready_line::~ready_line() {
    ::close(fds_[0]);
    ::close(fds_[1]);
}

void ready_line::send(const std::string &line) {
    const std::string text = line + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(fds_[1], text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return;
        done += static_cast<std::size_t>(wrote);
    }
}

std::string ready_line::receive(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string line;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return "";
        pollfd ready{fds_[0], POLLIN, 0};
        // A timeout and an interrupted poll both go round again, where the time left is worked out
        // afresh.
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
        char byte;
        // Reading single bytes leaves whatever follows the line feed in the pipe.
        if (::read(fds_[0], &byte, 1) != 1) return "";
        if (byte == '\n') return line;
        line.push_back(byte);
    }
}

stop_signal::stop_signal() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
}

stop_signal::~stop_signal() {
    stop();
    ::close(fds_[0]);
}

void stop_signal::listen() {
    ::close(fds_[1]);
    // The -1 keeps a later stop() from closing a number that may belong to another file by then.
    fds_[1] = -1;
}

bool stop_signal::stopped() const {
    pollfd ended{fds_[0], POLLIN, 0};
    // poll reports a hang-up even though only POLLIN is asked for.
    return ::poll(&ended, 1, 0) > 0;
}

void stop_signal::wait() const {
    char byte;
    while (::read(fds_[0], &byte, 1) < 0 && errno == EINTR) {
    }
}

void stop_signal::stop() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
}

}  // namespace kavel::test
