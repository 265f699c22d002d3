// The release list as kavel-gui fetches it: in a child process of its own,
// so that a slow or silent server holds up nothing the window does with the
// library meanwhile, and quitting ends the fetch at once.
#pragma once

namespace kavel::gui {

// The argument that makes kavel-gui the release child:
//   kavel-gui --release-child ROOT MODE
// ROOT "" means the library's default storage root; MODE is k_list_mode
// (the cached list while it is fresh) or k_refresh_mode (the index now).
inline constexpr const char *k_release_child_flag = "--release-child";
inline constexpr const char *k_list_mode = "list";
inline constexpr const char *k_refresh_mode = "refresh";

// Lists the releases for root, writing release_report lines to standard
// output; returns the process's exit status (0 unless the mode is unknown).
int run_release_child(const char *root, const char *mode);

}  // namespace kavel::gui
