// The installable releases: the release cache file, the release index it is
// refreshed from, and the built-in table behind both.
#pragma once

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "core/c_handles.h"
#include "core/json_text.h"

namespace kavel {

inline constexpr const char *k_release_cache_name = "versions_cache.json";
inline constexpr const char *k_release_download_name = "versions_cache.tmp";
inline constexpr const char *k_release_index_path = "/api/v2/downloads/release/?format=json";
// Each mirror has a release cache of its own, named by the first digits of
// the SHA-256 of its origin, so a list is only ever served under the origin
// whose addresses it holds; the official site keeps k_release_cache_name,
// the name lists cached by earlier versions have.
inline constexpr const char *k_mirror_cache_prefix = "versions_cache-";
inline constexpr const char *k_mirror_cache_suffix = ".json";
inline constexpr std::size_t k_mirror_cache_hex_digits = 16;

// Fresh: larger than 32 bytes and modified less than a day ago.
inline constexpr long long k_fresh_cache_min_bytes = 33;
inline constexpr std::time_t k_cache_lifetime_seconds = 86400;
// A cache file of 10 bytes or less ("[]", a torn write) is never returned.
inline constexpr long long k_usable_cache_min_bytes = 11;

// A larger release index is unusable: the refresh refuses it unread.
inline constexpr long long k_max_release_index_bytes = 64LL << 20;

inline constexpr std::size_t k_release_date_size = 32;
inline constexpr int k_release_date_chars = 10;

// {"version","release_date","lts","download_url"} in this order; the
// archive address is composed in 256 bytes, so cut to 255 characters.
json release_record(const char *version, const char *release_date, bool lts);

// The record for one element of the release index, or nullopt when the
// element is not a final Python 3 release: not an object, "pre_release"
// true, or a "name" that is not a string beginning "Python 3.".
std::optional<json> release_record_from_index(const json &element);

// Builds the release list from the release index in download_path and
// stores it as the release cache file, unless the index is larger than
// k_max_release_index_bytes, is not JSON or its root is not an array;
// removes download_path in every case. Memory stays within a few times the
// index however it is shaped: only the members a record is made of are
// built, and the records are written to the new cache file as they come.
void refresh_release_cache(const char *download_path, const char *cache_path) noexcept;

// Replaces the release cache file with text through a temporary file in the
// same directory, so a reader never sees it half written. Failures are
// ignored: the old file then stays.
void write_release_cache(const char *cache_path, const char *text) noexcept;

// The release cache file's name for the listing of origin.
std::string release_cache_name(const std::string &origin);

// Whether a fresh release cache file answers without a download.
enum class cache_use { fresh_is_enough, refresh_first };

// The release list as kavel_list_remote_json gives it, from malloc: the
// release cache, else the release index (cached), else the built-in table
// (cached). nullptr when there is none: an unusable KAVEL_PYTHON_MIRROR (its
// message set), or memory running out.
heap_text release_list_text(cache_use use) noexcept;

// The body of kavel_list_remote_json (fresh_is_enough) and
// kavel_refresh_remote_json (refresh_first): release_list_text in place of
// the previous text.
const char *list_remote_json(cache_use use) noexcept;

// The "version" members of release_list_text(fresh_is_enough), in list
// order, leaving the text of kavel_list_remote_json alone; none when the
// list is not a JSON array. nullopt, with the message set, when
// KAVEL_PYTHON_MIRROR is unusable. Throws std::bad_alloc.
std::optional<std::vector<std::string>> release_version_names();

// The body of kavel_builtin_releases_json.
const char *builtin_releases_json() noexcept;

}  // namespace kavel
