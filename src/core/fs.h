// File-system helpers shared by the operations.
#pragma once

#include <string>
#include <string_view>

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

// The directory part of path, in the text alone: "." when path has no "/",
// "/" for an entry of the root directory.
std::string parent_dir(std::string_view path);
// The part of path after its last "/": all of it when it has none.
std::string_view file_name(std::string_view path) noexcept;

// Status with links followed.
bool is_directory(const char *path) noexcept;
bool is_regular_file(const char *path) noexcept;

}  // namespace kavel
