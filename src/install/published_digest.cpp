/*
 * Finds the SHA-256 published for one version's archive with two JSON requests to the same origin.
 * The first looks the release up by name and yields its id, and the second lists that release's
 * files, among which the archive is found by the end of its URL. A step that fails ends the lookup
 * with a reason in place of a digest, so a result carries one or the other.
 */
#include "install/published_digest.h"

#include <cctype>
#include <cstring>
#include <optional>
#include <string_view>

#include "core/download.h"
#include "core/json_read.h"
#include "core/sha256.h"
#include "core/state.h"

namespace kavel {
namespace {

constexpr std::string_view k_release_path = "/api/v2/downloads/release/";

// Percent-escapes all but the unreserved characters of a URL.
std::string query_escaped(std::string_view text) {
    constexpr char k_hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        // isalnum depends on the locale and may accept bytes from 0x80 up; the bound sends those
        // to the escape branch.
        if (std::isalnum(c) && c < 0x80) {
            out += static_cast<char>(c);
        } else if (c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            // A space, 0x20, becomes "%20": the high four bits pick the first digit, the low four
            // the second.
            out += '%';
            out += k_hex[c >> 4];
            out += k_hex[c & 0xf];
        }
    }
    return out;
}

const json *string_member(const json &object, const char *name) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(name);
    return found != object.end() && found->is_string() ? &*found : nullptr;
}

// The decimal id at the end of ".../api/v2/downloads/release/<id>/".
std::optional<std::string> release_id(std::string_view resource_uri) {
    if (!resource_uri.ends_with('/')) return std::nullopt;
    resource_uri.remove_suffix(1);
    const std::size_t slash = resource_uri.rfind('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view id = resource_uri.substr(slash + 1);
    // The slash before the id stays in the part compared, because k_release_path ends with one.
    if (id.empty() || !resource_uri.substr(0, slash + 1).ends_with(k_release_path))
        return std::nullopt;
    // The id goes unescaped into the next request's URL, so only digits may pass.
    for (char c : id)
        if (c < '0' || c > '9') return std::nullopt;
    return std::string(id);
}

// GET url as JSON into document; the reason when that fails.
std::optional<std::string> fetch_json(const std::string &url, const char *what, json &document) {
    std::string body;
    // The error text is copied into the reason here, before the caller's last_error_kept goes out
    // of scope.
    if (http_get_text(url.c_str(), k_max_lookup_bytes, body) != 0)
        return std::string(what) + " failed: " + s_last_error;
    if (!read_json(body, document)) return std::string(what) + " is not JSON";
    return std::nullopt;
}

published_digest none(std::string reason) {
    return {std::string(), std::move(reason)};
}

}  // namespace

published_digest look_up_published_digest(const std::string &origin, const char *version) {
    const last_error_kept kept;
    const std::string archive_name = std::string("python-") + version + "-embed-amd64.zip";

    json releases;
    if (auto failed = fetch_json(origin + std::string(k_release_path) + "?name=Python%20" +
                                     query_escaped(version) + "&format=json",
                                 "release lookup", releases))
        return none(std::move(*failed));
    // Only the first release listed counts; an empty list, or an answer that is no list, ends as a
    // missing id.
    const json *resource_uri = releases.is_array() && !releases.empty()
                                   ? string_member(releases[0], "resource_uri")
                                   : nullptr;
    const auto id =
        resource_uri ? release_id(resource_uri->get_ref<const std::string &>()) : std::nullopt;
    if (!id) return none(std::string("release lookup names no release of Python ") + version);

    json files;
    if (auto failed =
            fetch_json(origin + "/api/v2/downloads/release_file/?release=" + *id + "&format=json",
                       "file lookup", files))
        return none(std::move(*failed));
    if (!files.is_array()) return none("file lookup is not a list of files");
    // The leading slash makes the whole file name match, not just the tail of a longer one.
    const std::string url_end = "/" + archive_name;
    for (const json &record : files) {
        const json *url = string_member(record, "url");
        if (!url || !url->get_ref<const std::string &>().ends_with(url_end)) continue;
        const json *sum = string_member(record, "sha256_sum");
        // The first record with the right URL decides: without a sum it ends the lookup, and later
        // records are not tried.
        if (!sum || sum->get_ref<const std::string &>().empty())
            return none("no SHA-256 published for " + archive_name);
        std::string hex = sum->get<std::string>();
        if (!is_sha256_hex(hex))
            return none("the published SHA-256 of " + archive_name +
                        " is not 64 hexadecimal digits");
        // The header promises lowercase digits; the cast to unsigned char is there because tolower
        // is undefined for negative values other than EOF.
        for (char &c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return {std::move(hex), std::string()};
    }
    return none("file lookup lists no " + archive_name);
}

}  // namespace kavel
