#include "catalogue/release_index.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "core/download.h"
#include "core/json_read.h"
#include "core/python_site.h"
#include "core/replacement_file.h"
#include "core/state.h"

namespace kavel {

namespace {

constexpr std::string_view k_release_prefix = "Python 3.";
constexpr std::size_t k_name_word_length = 7;  // "Python "
constexpr const char *k_lts_series[] = {"3.12", "3.11", "3.10", "3.13"};
// The members of an index element that a release record is made from.
constexpr std::string_view k_index_members[] = {"name", "release_date", "pre_release"};

bool is_lts_version(const char *version) {
    for (const char *series : k_lts_series)
        if (std::strstr(version, series)) return true;
    return false;
}

// The release list written record by record into a replacement of the
// release cache file, so that no list of records is ever held in memory.
// Records are gathered into chunks first: one write per chunk, not several
// per record, and a real index takes a single write.
class release_list_file {
   public:
    explicit release_list_file(const char *cache_path) : file_{std::string(cache_path)} {
        usable_ = file_.open();
        pending_.push_back('[');
    }

    void append(const json &record) {
        if (!usable_) return;
        try {
            const std::string text = json_to_text(record);
            if (written_any_) pending_.push_back(',');
            pending_.append(text);
            written_any_ = true;
        } catch (const json::exception &) {
            // A text cut inside a multi-byte character cannot be written as
            // JSON; then nothing is, and the cache keeps what it held.
            usable_ = false;
        }
        if (pending_.size() >= k_write_chunk_bytes) write_pending();
    }

    // Puts the list in place of the release cache file; a list that could not
    // be written whole is dropped (false).
    bool commit() {
        if (!usable_) return false;
        pending_.push_back(']');
        write_pending();
        return usable_ && file_.commit();
    }

   private:
    static constexpr std::size_t k_write_chunk_bytes = 256 * 1024;

    void write_pending() {
        usable_ = usable_ && std::fwrite(pending_.data(), 1, pending_.size(), file_.stream()) ==
                                 pending_.size();
        pending_.clear();
    }

    replacement_file file_;
    std::string pending_;
    bool usable_ = false;
    bool written_any_ = false;
};

}  // namespace

json release_record(const char *version, const char *release_date, bool lts) {
    char url[k_listed_archive_url_size];
    format_archive_url(url, sizeof url, version);
    json record = json::object();
    record["version"] = version;
    record["release_date"] = release_date;
    record["lts"] = lts;
    record["download_url"] = url;
    return record;
}

std::optional<json> release_record_from_index(const json &element) {
    if (!element.is_object()) return std::nullopt;
    if (const auto pre_release = element.find("pre_release");
        pre_release != element.end() && pre_release->is_boolean() && pre_release->get<bool>())
        return std::nullopt;
    const auto name = element.find("name");
    if (name == element.end() || !name->is_string()) return std::nullopt;
    // As C text: a name with an escaped NUL ends there.
    const char *name_text = name->get_ref<const std::string &>().c_str();
    if (std::strncmp(name_text, k_release_prefix.data(), k_release_prefix.size()) != 0)
        return std::nullopt;
    const char *version = name_text + k_name_word_length;

    char release_date[k_release_date_size] = {};
    if (const auto date = element.find("release_date"); date != element.end() && date->is_string())
        std::snprintf(release_date, sizeof release_date, "%.*s", k_release_date_chars,
                      date->get_ref<const std::string &>().c_str());
    return release_record(version, release_date[0] != '\0' ? release_date : "unknown",
                          is_lts_version(version));
}

index_use refresh_release_cache(std::string_view index, const char *cache_path) noexcept {
    try {
        release_list_file list{cache_path};
        const json_array_read result = read_json_array(
            index,
            [&list](const json &element) {
                if (auto record = release_record_from_index(element)) list.append(*record);
            },
            k_index_members);
        if (result == json_array_read::not_json) return index_use::not_json;
        if (result == json_array_read::not_array) return index_use::not_array;
        return list.commit() ? index_use::cached : index_use::not_written;
    } catch (...) {  // memory ran out: the cache keeps what it held
        return index_use::not_written;
    }
}

// The index is read into memory, bounded, not into a file: a file name
// there would be shared by every origin and process refreshing at once.
index_fetch fetch_release_index(const std::string &origin, const char *cache_path) {
    index_fetch fetch;
    const std::string url = origin + k_release_index_path;
    std::string index;
    // An index that could never be used is not downloaded past its bound: a
    // server that sends without end would fill memory.
    if (http_get_text(url.c_str(), static_cast<std::size_t>(k_max_release_index_bytes), index) !=
        0) {
        fetch.failure = s_last_error;
        // A status, or any part of a body, means a server was reached.
        fetch.answered = s_last_error_category == error_category::http_status || !index.empty();
        return fetch;
    }
    fetch.answered = true;
    switch (refresh_release_cache(index, cache_path)) {
        case index_use::cached:
            fetch.cached = true;
            break;
        case index_use::not_json:
            fetch.failure = "The release index is not standard JSON";
            break;
        case index_use::not_array:
            fetch.failure = "The release index is not a JSON array";
            break;
        case index_use::not_written:
            fetch.failure = std::string("The release list cannot be written to ") + cache_path;
            break;
    }
    return fetch;
}

}  // namespace kavel
