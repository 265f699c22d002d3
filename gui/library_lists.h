// The library's two JSON lists, read into records for the window. Called
// where the library may be called (the release child, the library thread):
// the release order needs the library's comparison.
#pragma once

#include <QString>
#include <vector>

namespace kavel::gui {

struct release {
    QString version;
    QString release_date;
};

struct installed_version {
    QString version;
    bool current = false;
    QString path;
};

// Newest first, by kavel_semver_compare. Text that is not a JSON array gives
// an empty list; elements without a string "version" are passed over.
std::vector<release> parse_releases(const char *json_text);
// In the library's order (newest first).
std::vector<installed_version> parse_installed(const char *json_text);

}  // namespace kavel::gui
