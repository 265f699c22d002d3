// The release cache file: the release list as the last refresh wrote it, one
// file for each origin, in the storage root.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

#include "catalogue/release_index.h"

namespace kavel {

inline constexpr const char *k_release_cache_name = "versions_cache.json";
// Where earlier versions downloaded the release index, a name all origins
// shared. The index is read into memory now; nothing writes this file.
inline constexpr const char *k_release_download_name = "versions_cache.tmp";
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
// A file written a moment ago can carry a modification time a second ahead
// of time(), which reads a coarser clock than the kernel stamps files with:
// such an age counts as 0. A built-in list from further in the future is
// not trusted to hold back the index.
inline constexpr std::time_t k_clock_skew_seconds = 2;
// A cache file of 10 bytes or less ("[]", a torn write) is never returned.
inline constexpr long long k_usable_cache_min_bytes = 11;

// A release cache file is never read past this. A refresh writes at most
// about 7 bytes of list for each byte of index (a record of some 140 bytes
// for an element of 20), so every list it writes fits.
inline constexpr long long k_max_release_cache_bytes = 8 * k_max_release_index_bytes;

// The release cache file's name for the listing of origin.
std::string release_cache_name(const std::string &origin);

// The release cache file as one call finds it.
struct cache_reading {
    bool found = false;  // a regular file whose status was read
    bool whole = false;  // text holds all of it
    std::time_t age = 0;
    std::string text;

    bool usable() const { return whole && text.size() >= k_usable_cache_min_bytes; }
};

// Opened without waiting (a FIFO in its place would block an open, and a
// device would never end), taken only when it is a regular file, and read
// no further than its size and k_max_release_cache_bytes.
cache_reading read_cache_file(const char *cache_path);

// Fresh enough to answer without asking the index. A modification time in
// the future counts as fresh, except for the built-in table, which must
// give way to the index soon whatever the clock did.
bool is_fresh(const cache_reading &cache, bool holds_builtin);

// Replaces the release cache file with text through a temporary file in the
// same directory, so a reader never sees it half written. false when that
// fails: the old file then stays.
bool write_release_cache(const char *cache_path, const char *text) noexcept;

}  // namespace kavel
