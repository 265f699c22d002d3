// Word between a test and its forked children through pipes: a child says
// once that it is ready (with a line, such as the path of what it holds),
// and the test tells children to stop by letting its end of a pipe go.
// Every wait of the test is bounded.
//
//   kavel::test::ready_line ready;
//   kavel::test::stop_signal release;
//   forked_child holder([&] {
//       release.listen();
//       ... ready.send(path); release.wait(); ...
//   });
//   const std::string path = ready.receive(20s);
//   ...
//   release.stop();
#pragma once

#include <chrono>
#include <string>

namespace kavel::test {

class ready_line {
   public:
    ready_line();
    ~ready_line();
    ready_line(const ready_line &) = delete;
    ready_line &operator=(const ready_line &) = delete;

    // In the child.
    void send(const std::string &line);
    // In the test: the first line sent, without its line feed; "" when
    // none came within limit.
    std::string receive(std::chrono::milliseconds limit);

   private:
    int fds_[2] = {-1, -1};
};

class stop_signal {
   public:
    stop_signal();
    ~stop_signal();  // stops
    stop_signal(const stop_signal &) = delete;
    stop_signal &operator=(const stop_signal &) = delete;

    // In each child forked while the signal exists, first: lets go of the
    // child's copy of the test's end.
    void listen();
    // In a child: whether the test has stopped it, without waiting.
    bool stopped() const;
    // In a child: returns once the test has stopped it (or has ended).
    void wait() const;
    // In the test.
    void stop();

   private:
    int fds_[2] = {-1, -1};
};

}  // namespace kavel::test
