// Installed versions (the directories beneath "versions") and the active one
// (the last component of the "current" link's text).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/state.h"

namespace kavel {

// Capacity of the row table: further version directories are not listed.
inline constexpr std::size_t k_installed_rows = 256;

// One version directory as gathered while listing.
struct InstalledEntry {
    char name[k_version_name_size];  // cut to 63 bytes
    std::string path;                // full path beneath the versions directory, cut
                                     // to k_path_size - 1 bytes
    int is_current;                  // 1 when name equals the active version's name
};

// The active version's name into s_current_ver_buf (emptied first), which
// it returns: what kavel_get_current_version gives.
const char *read_current_version() noexcept;

// The installed versions newest first, versions that compare equal in the
// order the directory gave them, at most k_installed_rows; reads the active
// version on the way (read_current_version). Throws only when memory runs
// out.
std::vector<InstalledEntry> installed_versions();

// Replaces the text of kavel_list_installed_json with rows and returns it;
// the constant "[]" when memory runs out. A name or path that is not UTF-8
// is written with its other bytes escaped (append_json_string_of_bytes).
const char *publish_installed_list(const std::vector<InstalledEntry> &rows) noexcept;

// The installed versions' names in the same order, without reading the
// active version or writing any text. Throws only when memory runs out.
std::vector<std::string> installed_version_names();

}  // namespace kavel
