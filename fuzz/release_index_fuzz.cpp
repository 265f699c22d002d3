// Refreshing the release cache file from a downloaded release index of any
// bytes. Checks: no file is left beside the cache; the refresh says whether
// the index was a JSON array; the cache file afterwards is
// either what it held before or a release list: strict, compact JSON, an
// array of {"version","release_date","lts","download_url"} records, one per
// final Python 3 element of the index and in its order, with the date cut to
// 10 bytes (or "unknown"), the lts flag of the series and the archive address
// of the version; an index that is not a JSON array leaves the cache as it
// was; and kavel_list_remote_json then answers with the cache file's text,
// or with the built-in table when the cache holds no release. Besides, the
// strict reader agrees with the JSON library's own parser on which texts are
// JSON (a leading byte-order mark and NUL bytes aside, which the reader
// refuses) and, where no object repeats a key, on the document read.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/default_catalogue.h"
#include "catalogue/release_cache.h"
#include "catalogue/release_index.h"
#include "core/c_handles.h"
#include "core/json_read.h"
#include "core/json_text.h"
#include "core/python_site.h"
#include "fuzz_support.h"
#include "kavel.h"

namespace {

using kavel::json;
using kavel::fuzz::violated;

constexpr const char *k_lts_series[] = {"3.12", "3.11", "3.10", "3.13"};

struct setting {
    std::string root;
    std::string cache;
    std::string built_in;
};

const setting &the_setting() {
    static const setting s = [] {
        // Downloads fail at once, locally.
        kavel::test::use_closed_port_mirror(kavel::fuzz::process_environment());
        setting made;
        made.root = kavel::fuzz::scratch_dir() + "/root";
        // The cache of the mirror every download is pointed at.
        made.cache = made.root + "/" + kavel::release_cache_name(kavel::python_site_origin());
        const kavel::heap_text text{kavel::default_catalogue_json()};
        if (!text) violated("the built-in table can be written");
        made.built_in = text.get();
        return made;
    }();
    return s;
}

std::string archive_url(const char *version) {
    char url[kavel::k_listed_archive_url_size];
    kavel::format_archive_url(url, sizeof url, version);
    return url;
}

bool is_lts(const char *version) {
    for (const char *series : k_lts_series)
        if (std::strstr(version, series)) return true;
    return false;
}

// The C text of "name" of a final Python 3 release, or null.
const char *release_name(const json &element) {
    if (!element.is_object()) return nullptr;
    if (const auto pre = element.find("pre_release");
        pre != element.end() && pre->is_boolean() && pre->get<bool>())
        return nullptr;
    const auto name = element.find("name");
    if (name == element.end() || !name->is_string()) return nullptr;
    const char *text = name->get_ref<const std::string &>().c_str();
    return std::strncmp(text, "Python 3.", 9) == 0 ? text : nullptr;
}

void check_record(const json &record, const json &element) {
    if (!record.is_object() || record.size() != 4) violated("a record has four members");
    const auto member = record.begin();
    const char *keys[] = {"version", "release_date", "lts", "download_url"};
    auto it = member;
    for (const char *key : keys) {
        if (it.key() != key) violated("record members come in order", it.key());
        ++it;
    }
    const std::string &version = record["version"].get_ref<const std::string &>();
    const char *name = release_name(element);
    if (!name || version != name + 7) violated("the version is the name after Python", version);

    const auto &date = record["release_date"];
    std::string expected_date = "unknown";
    if (const auto given = element.find("release_date");
        given != element.end() && given->is_string()) {
        const std::string cut =
            std::string(given->get_ref<const std::string &>().c_str()).substr(0, 10);
        if (!cut.empty()) expected_date = cut;
    }
    if (!date.is_string() || date.get<std::string>() != expected_date)
        violated("the date is the first 10 bytes or unknown", date.dump());
    if (!record["lts"].is_boolean() || record["lts"].get<bool>() != is_lts(version.c_str()))
        violated("lts follows the series", version);
    const auto &url = record["download_url"];
    if (!url.is_string() || url.get<std::string>() != archive_url(version.c_str()) ||
        url.get_ref<const std::string &>().size() > 255)
        violated("download_url is the version's archive address", url.dump());
}

// The cache text as a release list built from index.
void check_list(const std::string &text, const json &index) {
    json list;
    if (!kavel::read_json(text, list) || !list.is_array())
        violated("the cache is a JSON array", text);
    const kavel::heap_text compact{kavel::json_to_heap_text(list)};
    if (!compact || text != compact.get()) violated("the cache is compact JSON", text);
    std::vector<const json *> releases;
    for (const auto &element : index)
        if (release_name(element)) releases.push_back(&element);
    if (list.size() != releases.size()) violated("one record per final Python 3 release", text);
    for (std::size_t i = 0; i < list.size(); ++i) check_record(list[i], *releases[i]);
}

// The library's parser, noting whether any object repeats a key (it keeps
// the last occurrence where the reader keeps the first).
bool parse_with_library(const std::string &text, json &out, bool &repeats_a_key) {
    std::vector<std::vector<std::string>> keys;
    repeats_a_key = false;
    const json::parser_callback_t note = [&](int, json::parse_event_t event, json &parsed) {
        if (event == json::parse_event_t::object_start) keys.emplace_back();
        if (event == json::parse_event_t::object_end && !keys.empty()) keys.pop_back();
        if (event == json::parse_event_t::key && !keys.empty()) {
            const std::string &key = parsed.get_ref<const std::string &>();
            if (std::find(keys.back().begin(), keys.back().end(), key) != keys.back().end())
                repeats_a_key = true;
            keys.back().push_back(key);
        }
        return true;
    };
    try {
        out = json::parse(text, note);
        return true;
    } catch (const json::exception &) {
        return false;
    }
}

void check_reader(const std::string &bytes) {
    json ours;
    json theirs;
    bool repeats_a_key = false;
    const bool ours_read = kavel::read_json(bytes, ours);
    const bool theirs_read = parse_with_library(bytes, theirs, repeats_a_key);
    if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) {
        if (ours_read) violated("the reader refuses a byte-order mark");
        return;
    }
    // The library's lexer ends the text at a NUL byte; the reader refuses it.
    if (bytes.find('\0') != std::string::npos) {
        if (ours_read) violated("the reader refuses a NUL byte");
        return;
    }
    if (ours_read != theirs_read) violated("the reader and the library agree on what is JSON");
    if (ours_read && !repeats_a_key && ours != theirs)
        violated("the reader reads what the library reads", ours.dump());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const setting &s = the_setting();
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    check_reader(bytes);
    kavel_init(s.root.c_str());
    kavel::fuzz::write_bytes(s.cache, s.built_in);

    const kavel::index_use use = kavel::refresh_release_cache(bytes, s.cache.c_str());

    for (const auto &entry : std::filesystem::directory_iterator(s.root)) {
        const std::string name = entry.path().filename().string();
        if (name != "versions" && name != "downloads" && s.root + "/" + name != s.cache)
            violated("no file is left beside the cache", name);
    }
    std::string cache;
    if (!kavel::fuzz::read_bytes(s.cache, cache)) violated("the cache file stays");

    json index;
    const bool is_array = kavel::read_json(bytes, index) && index.is_array();
    const bool refused = use == kavel::index_use::not_json || use == kavel::index_use::not_array;
    if (refused == is_array) violated("the refresh says whether the index is a JSON array");
    if (!is_array && cache != s.built_in) violated("an index that is no array leaves the cache");
    if (is_array && cache != s.built_in) check_list(cache, index);
    if (is_array && cache == s.built_in) {
        // Allowed only when the new list is the same text or cannot be
        // written as JSON at all (a date cut inside a character).
        json list = json::array();
        for (const auto &element : index)
            if (auto record = kavel::release_record_from_index(element)) list.push_back(*record);
        const kavel::heap_text text{kavel::json_to_heap_text(list)};
        if (text && s.built_in != text.get()) violated("a release index array replaces the cache");
    }

    const std::string answer = kavel_list_remote_json();
    const std::string &expected = cache.size() > 10 ? cache : s.built_in;
    if (answer != expected)
        violated("the listing answers with the cache or the built-in table", answer);
    kavel_cleanup();
    return 0;
}
