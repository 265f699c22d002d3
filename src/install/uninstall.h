// Removing an installed version from the storage tree.
#pragma once

namespace kavel {

// Removes the version directory of version (normalised first); when it is
// the active version the "current" link goes first. A version directory that
// is a symbolic link loses the link only. The downloaded archive stays.
// 0 or -1 with the last error set.
int uninstall_version(const char *version) noexcept;

}  // namespace kavel
