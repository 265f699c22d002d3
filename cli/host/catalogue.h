// The library's two JSON lists, read into plain records.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kavel::cli {

struct release {
    std::string version;
    std::string release_date;
    bool lts = false;
    std::string download_url;
};

struct installed_version {
    std::string version;
    bool current = false;
    std::string path;
};

// Nothing when the text is not a JSON array. Elements that are not objects,
// or have no string "version", are passed over; other members missing or of
// another type take their defaults.
std::optional<std::vector<release>> parse_releases(const char *json_text);
std::optional<std::vector<installed_version>> parse_installed(const char *json_text);

// The installed versions, newest first (empty when the list cannot be read).
std::vector<installed_version> installed_versions();

template <typename Record>
std::vector<std::string> version_names(const std::vector<Record> &records) {
    std::vector<std::string> names;
    names.reserve(records.size());
    for (const Record &record : records) names.push_back(record.version);
    return names;
}

}  // namespace kavel::cli
