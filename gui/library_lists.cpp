/*
 * Reads the library's JSON lists into plain records. Both parsers hand a callback to one walker,
 * which checks the document and its elements, so a record is built only from an object with a
 * string "version"; its other members may be missing and then read as empty or false. Releases are
 * sorted here, while installed versions keep the order they come in.
 */
#include "library_lists.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "json_members.h"
#include "kavel.h"

namespace kavel::gui {
namespace {

using json = nlohmann::json;

bool bool_member(const json &object, const char *key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

// Calls add(object) for every object element with a string "version".
template <typename Add>
void for_each_version_object(const char *json_text, Add add) {
    // The false turns exceptions off: broken text gives a discarded value, tested on the next
    // line.
    const json document = json::parse(json_text ? json_text : "", nullptr, false);
    if (document.is_discarded() || !document.is_array()) return;
    for (const json &element : document) {
        if (!element.is_object()) continue;
        const auto version = element.find("version");
        if (version != element.end() && version->is_string()) add(element);
    }
}

}  // namespace

std::vector<release> parse_releases(const char *json_text) {
    std::vector<release> releases;
    for_each_version_object(json_text, [&](const json &object) {
        releases.push_back(
            {string_member(object, "version"), string_member(object, "release_date")});
    });
    // Sorting needs a strict comparison, hence > 0: equal versions keep their given order. For
    // 3.12.1 and 3.13.0 it holds only with 3.13.0 as a, which therefore goes first.
    std::stable_sort(releases.begin(), releases.end(), [](const release &a, const release &b) {
        return kavel_semver_compare(a.version.toUtf8().constData(),
                                    b.version.toUtf8().constData()) > 0;
    });
    return releases;
}

std::vector<installed_version> parse_installed(const char *json_text) {
    std::vector<installed_version> versions;
    for_each_version_object(json_text, [&](const json &object) {
        versions.push_back({string_member(object, "version"), bool_member(object, "current"),
                            string_member(object, "path")});
    });
    return versions;
}

}  // namespace kavel::gui
