// File-system helpers shared by the operations.
#pragma once

namespace kavel {

inline constexpr int k_dir_mode = 0755;

// Creates path and every missing parent ("/" and backslash both separate);
// ignores every failure. Paths longer than 2047 bytes are cut.
void mkdir_p(const char *path) noexcept;

// Removes a directory tree without following links (path itself may be a
// link to the directory), at any depth, with a bounded stack and a bounded
// number of open descriptors. 0 when the directory itself is gone, -1 when
// it cannot be opened or stays.
int remove_dir_recursive(const char *path) noexcept;

// The same for a directory already open at dir_fd (which stays open): it is
// emptied through that descriptor, and path removed only while it still
// names that directory, so a link put in its place is never followed. 0, or
// -1 with errno.
int remove_open_dir(int dir_fd, const char *path) noexcept;

// Status with links followed.
bool is_directory(const char *path) noexcept;
bool is_regular_file(const char *path) noexcept;

}  // namespace kavel
