// Bodies run as pid 1 of a PID namespace of their own, as
// `unshare --pid --fork` runs a command: two such processes stand for two
// containers sharing a storage root, whose pids tell nothing of each other.
//
//   kavel::test::forked_child holder([&] {
//       return kavel::test::run_in_new_pid_namespace([&] {
//           ... ::getpid() == 1 here ...
//       });
//   });
#pragma once

#include <functional>

namespace kavel::test {

// Whether this process may make PID namespaces (root may); a test skips
// where it may not.
bool pid_namespaces_available();

// In a forked child: runs body as pid 1 of a new PID namespace and returns
// its exit status, or 128 + the signal that ended it; 125 when no namespace
// can be made. The body's process, and with it its namespace, is killed
// when the calling process ends first.
int run_in_new_pid_namespace(const std::function<int()> &body);

}  // namespace kavel::test
