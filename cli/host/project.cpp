/*
 * Turns the library's JSON answer about a directory into a project, and words that project for
 * messages. An empty answer means the search failed, while one that is not an object means there
 * is no project.
 */
#include "host/project.h"

#include <nlohmann/json.hpp>

#include "host/library_json.h"
#include "host/request.h"
#include "kavel.h"

namespace kavel::cli {
namespace {

// A missing key and a value of another type both give the empty string, so neither throws.
std::string text_member(const nlohmann::json &object, const char *key) {
    const auto member = object.find(key);
    return member != object.end() && member->is_string() ? member->get<std::string>()
                                                         : std::string();
}

}  // namespace

std::string project::described() const {
    const auto request_read = describe_request(asked());
    const std::string what = request_read ? request_read->text : asked();
    // With an unreadable file the request came from elsewhere in the directory, so the directory
    // is named and not that file.
    return what + (unreadable ? " from " + dir : " from " + (file.empty() ? dir : file));
}

project_search find_project(const std::string &start) {
    const std::string text = kavel_find_project_json(start.c_str());
    if (text.empty()) return {project_search::outcome::failed, {}};
    const nlohmann::json document = parse_library_json(text.c_str());
    if (!document.is_object()) return {project_search::outcome::none, {}};
    project found;
    found.dir = text_member(document, "dir");
    found.file = text_member(document, "file");
    found.kind = text_member(document, "kind");
    found.request = text_member(document, "request");
    found.detected = text_member(document, "detected");
    // Kept apart from an empty reason: its mere presence makes asked() use detected instead of
    // request.
    if (const auto unreadable = document.find("unreadable");
        unreadable != document.end() && unreadable->is_string())
        found.unreadable = unreadable->get<std::string>();
    return {project_search::outcome::found, std::move(found)};
}

}  // namespace kavel::cli
