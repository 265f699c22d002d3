/*
 * Passes requests to the library and turns its C answers into C++ values, an empty or unusable
 * answer becoming nullopt or false.
 */
#include "host/request.h"

#include <nlohmann/json.hpp>

#include "kavel.h"

namespace kavel::cli {

std::optional<request_description> describe_request(const std::string &typed) {
    const nlohmann::json described =
        nlohmann::json::parse(kavel_describe_request_json(typed.c_str()), nullptr, false);
    // Parsing is told not to throw, so text that is not JSON ends here as well, as a discarded
    // value.
    if (!described.is_object()) return std::nullopt;
    request_description request;
    const std::string kind = described.value("kind", "");
    // A kind that is missing or not known here is taken as a version.
    request.kind = kind == "latest"      ? request_description::form::latest
                   : kind == "specifier" ? request_description::form::specifier
                                         : request_description::form::version;
    request.text = described.value("text", "");
    request.exact = described.value("exact", false);
    return request;
}

std::optional<std::string> resolve_request(const std::string &typed, int where) {
    std::string name = kavel_resolve_request(typed.c_str(), where);
    if (name.empty()) return std::nullopt;
    return name;
}

// Only 1 counts as a match; any other result is false.
bool request_matches(const std::string &request, const std::string &version) {
    return kavel_request_matches(request.c_str(), version.c_str()) == 1;
}

}  // namespace kavel::cli
