// Installed versions (the directories beneath "versions") and the active one
// (the last component of the "current" link's text).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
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

// Strict UTF-8 (no overlong forms, surrogates or code points past U+10FFFF),
// the same acceptance as the JSON writer's. A row whose name or path fails it
// is left out of the list instead of making the writer refuse the whole list.
bool is_valid_utf8(std::string_view text) noexcept;

// The installed versions' names, newest first: the "version" members of
// the installed list, without writing its text. Throws std::bad_alloc.
std::vector<std::string> installed_version_names();

// The same names, after rewriting the text of kavel_list_installed_json as
// a call of it does (its earlier text freed, the active version read
// again), for the operations whose listing the host can see.
std::vector<std::string> relist_installed_versions();

}  // namespace kavel
