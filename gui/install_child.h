// The install as kavel-gui runs it: in a child process of its own, so that
// Cancel can end it. The library cannot stop an install it has begun; ending
// the process leaves what any killed install leaves, and the library keeps
// both the archive path and the version directory free of half-done work.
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
