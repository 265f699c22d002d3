// The installable releases: the release cache file, the release index it is
// refreshed from, and the built-in table behind both.
#pragma once

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/c_handles.h"
#include "core/json_text.h"

namespace kavel {

inline constexpr const char *k_release_cache_name = "versions_cache.json";
// Where earlier versions downloaded the release index, a name all origins
// shared. The index is read into memory now; nothing writes this file.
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
// A cache that holds the built-in table, written when the index could not
// be had, is fresh for this long only: it keeps calls from waiting for the
// network each time, but must not hide a reachable index for a day.
inline constexpr std::time_t k_builtin_retry_seconds = 600;
// A cache file of 10 bytes or less ("[]", a torn write) is never returned.
inline constexpr long long k_usable_cache_min_bytes = 11;

// A larger release index is unusable: it is not downloaded past this.
inline constexpr long long k_max_release_index_bytes = 64LL << 20;
// A release cache file is never read past this. A refresh writes at most
// about 7 bytes of list for each byte of index (a record of some 140 bytes
// for an element of 20), so every list it writes fits.
inline constexpr long long k_max_release_cache_bytes = 8 * k_max_release_index_bytes;

inline constexpr std::size_t k_release_date_size = 32;
inline constexpr int k_release_date_chars = 10;

// {"version","release_date","lts","download_url"} in this order; the
// archive address is composed in 256 bytes, so cut to 255 characters.
json release_record(const char *version, const char *release_date, bool lts);

// The record for one element of the release index, or nullopt when the
// element is not a final Python 3 release: not an object, "pre_release"
// true, or a "name" that is not a string beginning "Python 3.".
std::optional<json> release_record_from_index(const json &element);

// What became of a release index handed to refresh_release_cache.
enum class index_use { cached, not_json, not_array, not_written };

// Builds the release list from the release index text and stores it as the
// release cache file, unless the text is not JSON or its root is not an
// array (the cache then stays as it was). Memory stays within a few times
// the index however it is shaped: only the members a record is made of are
// built, and the records are written to the new cache file as they come.
index_use refresh_release_cache(std::string_view index, const char *cache_path) noexcept;

// Replaces the release cache file with text through a temporary file in the
// same directory, so a reader never sees it half written. false when that
// fails: the old file then stays.
bool write_release_cache(const char *cache_path, const char *text) noexcept;

// The release cache file's name for the listing of origin.
std::string release_cache_name(const std::string &origin);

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

// The body of kavel_release_list_info_json.
const char *release_list_info_json() noexcept;

}  // namespace kavel
