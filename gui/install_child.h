// The install as kavel-gui runs it: in a child process of its own, so its
// reports reach the window whatever the library thread is doing. SIGTERM is
// Cancel: the child asks the library to stop (kavel_cancel), which leaves
// what was there before, no partial download and no staged tree.
#pragma once

namespace kavel::gui {

// The argument that makes kavel-gui the install child:
//   kavel-gui --install-child ROOT VERSION
// ROOT "" means the library's default storage root.
inline constexpr const char *k_install_child_flag = "--install-child";

// Installs version beneath root, writing install_report lines to standard
// output; returns the process's exit status (0 when installed).
int run_install_child(const char *root, const char *version);

}  // namespace kavel::gui
