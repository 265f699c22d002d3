// The release index (python.org's list of every release, or a mirror's copy
// of it), fetched and turned into the release list of the release cache.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_text.h"

namespace kavel {

// A larger release index is unusable: it is not downloaded past this.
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

// What became of a release index handed to refresh_release_cache.
enum class index_use { cached, not_json, not_array, not_written };

// Builds the release list from the release index text and stores it as the
// release cache file, unless the text is not JSON or its root is not an
// array (the cache then stays as it was). Memory stays within a few times
// the index however it is shaped: only the members a record is made of are
// built, and the records are written to the new cache file as they come.
index_use refresh_release_cache(std::string_view index, const char *cache_path) noexcept;

// What one request for the release index came to.
struct index_fetch {
    bool cached = false;  // a list from it is now the release cache
    bool answered = false;
    std::string failure;
};

// Fetches origin's release index and refreshes the release cache file at
// cache_path from it; failure says why no list came of it (the last error's
// text for a failed transfer).
index_fetch fetch_release_index(const std::string &origin, const char *cache_path);

}  // namespace kavel
