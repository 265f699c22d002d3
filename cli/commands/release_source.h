// Where the release list of `kavel list --remote` came from, as the library
// tells it (kavel_release_list_info_json), and what the command says about
// it: offline, an index that answered but could not be used, a refresh
// that failed, and with --verbose the index, the cache and its age.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace kavel::cli {

struct release_source {
    std::string source;  // "cache", "index", "builtin" or "none"
    std::string origin, index_url, cache_file;
    std::optional<long long> cache_age_seconds, retry_in_seconds;
    std::optional<std::string> failure;
    bool answered = false;
};

// What the library says of its last release listing.
release_source last_release_source();

// The notes that go with a list of count releases from source, on
// standard error; with --verbose also the addresses and paths.
void note_release_source(const release_source &source, std::size_t count);

// "45 seconds", "1 minute", "10 minutes", "3 hours", "2 days".
std::string duration_text(long long seconds);

}  // namespace kavel::cli
