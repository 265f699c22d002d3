// Where the last release listing came from, as kavel_release_list_info_json
// tells a host.
#pragma once

#include <optional>
#include <string>

namespace kavel {

// What kavel_release_list_info_json reports of the last listing.
struct release_list_info {
    const char *source = "none";
    std::optional<std::string> origin;
    std::optional<std::string> index_url;
    std::optional<std::string> cache_file;
    std::optional<long long> cache_age_seconds;
    std::optional<long long> retry_in_seconds;
    std::optional<std::string> failure;
    std::optional<bool> answered;
};

// Makes info the text of kavel_release_list_info_json; when memory runs
// out, the text before any listing.
void publish_release_list_info(const release_list_info &info) noexcept;

// The body of kavel_release_list_info_json.
const char *release_list_info_json() noexcept;

}  // namespace kavel
