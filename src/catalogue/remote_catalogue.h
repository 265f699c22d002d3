// The installable releases: the release cache file, else the release index
// it is refreshed from, else the built-in table.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kavel {

// Whether a fresh release cache file answers without a download.
enum class cache_use { fresh_is_enough, refresh_first };

// The body of kavel_list_remote_json (fresh_is_enough) and
// kavel_refresh_remote_json (refresh_first): the release cache, else the
// release index (cached), else the built-in table (cached), in place of the
// previous text; where it came from is published for
// kavel_release_list_info_json.
const char *list_remote_json(cache_use use) noexcept;

// The "version" members of the same list (fresh_is_enough), in list
// order, leaving the text of kavel_list_remote_json and its info alone; none when the
// list is not a JSON array. nullopt, with the message set, when
// KAVEL_PYTHON_MIRROR is unusable. Throws std::bad_alloc.
std::optional<std::vector<std::string>> release_version_names();

// The body of kavel_builtin_releases_json.
const char *builtin_releases_json() noexcept;

}  // namespace kavel
