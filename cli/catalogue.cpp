/*
 * Turns the JSON text of the library's listings into typed vectors. Both parsers pass a lambda to
 * one shared walk, which rejects a bad document whole but merely skips a bad element, so nullopt
 * means unusable text and an empty vector means no usable element.
 */
#include "catalogue.h"

#include <nlohmann/json.hpp>

#include "kavel.h"

namespace kavel::cli {
namespace {

using json = nlohmann::json;

// An absent, null or non-string member reads as an empty string, so optional members need no check
// by the caller.
std::string string_member(const json &object, const char *key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only a JSON true counts; the number 1 or the string "true" gives false.
bool bool_member(const json &object, const char *key) {
    auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

// Calls add(object) for every object element that has a string "version".
template <typename Add>
bool for_each_version_object(const char *json_text, Add add) {
    // The false argument turns off exceptions: malformed text yields a discarded value, tested
    // next.
    json document = json::parse(json_text ? json_text : "", nullptr, false);
    if (document.is_discarded() || !document.is_array()) return false;
    for (const json &element : document) {
        if (!element.is_object()) continue;
        auto version = element.find("version");
        if (version == element.end() || !version->is_string()) continue;
        add(element);
    }
    return true;
}

}  // namespace

std::optional<std::vector<release>> parse_releases(const char *json_text) {
    std::vector<release> releases;
    bool ok = for_each_version_object(json_text, [&](const json &object) {
        // Initialised by position, so this order must match the fields of release.
        releases.push_back({string_member(object, "version"), string_member(object, "release_date"),
                            bool_member(object, "lts"), string_member(object, "download_url")});
    });
    if (!ok) return std::nullopt;
    return releases;
}

std::optional<std::vector<installed_version>> parse_installed(const char *json_text) {
    std::vector<installed_version> versions;
    bool ok = for_each_version_object(json_text, [&](const json &object) {
        versions.push_back({string_member(object, "version"), bool_member(object, "current"),
                            string_member(object, "path")});
    });
    if (!ok) return std::nullopt;
    return versions;
}

std::vector<installed_version> installed_versions() {
    // Unparsable text becomes an empty list here, indistinguishable from nothing installed.
    return parse_installed(kavel_list_installed_json()).value_or(std::vector<installed_version>{});
}

}  // namespace kavel::cli
