#include "catalogue/remote_catalogue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "catalogue/default_catalogue.h"
#include "core/c_handles.h"
#include "core/download.h"
#include "core/export_guard.h"
#include "core/json_read.h"
#include "core/progress.h"
#include "core/python_site.h"
#include "core/replacement_file.h"
#include "core/sha256.h"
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

// The release cache file as one call finds it.
struct cache_reading {
    bool found = false;  // a regular file whose status was read
    bool whole = false;  // text holds all of it
    std::time_t age = 0;
    std::string text;

    bool usable() const { return whole && text.size() >= k_usable_cache_min_bytes; }
};

// Opened without waiting (a FIFO in its place would block an open, and a
// device would never end), taken only when it is a regular file, and read
// no further than its size and k_max_release_cache_bytes.
cache_reading read_cache_file(const char *cache_path) {
    cache_reading reading;
    const unique_fd fd{::open(cache_path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    struct stat status;
    if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return reading;
    reading.found = true;
    reading.age = std::time(nullptr) - status.st_mtime;
    if (status.st_size > k_max_release_cache_bytes) return reading;
    reading.text.resize(static_cast<std::size_t>(status.st_size));
    std::size_t done = 0;
    while (done < reading.text.size()) {
        const ssize_t got =
            ::read(fd.get(), reading.text.data() + done, reading.text.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return reading;
        done += static_cast<std::size_t>(got);
    }
    reading.whole = true;
    return reading;
}

// Fresh enough to answer without asking the index. A modification time in
// the future counts as fresh, except for the built-in table, which must
// give way to the index soon whatever the clock did.
bool is_fresh(const cache_reading &cache, bool holds_builtin) {
    if (!cache.whole || static_cast<long long>(cache.text.size()) < k_fresh_cache_min_bytes)
        return false;
    if (holds_builtin) return cache.age >= 0 && cache.age < k_builtin_retry_seconds;
    return cache.age < k_cache_lifetime_seconds;
}

char *heap_copy(const std::string &text) noexcept {
    auto *copy = static_cast<char *>(std::malloc(text.size() + 1));
    if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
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

// What one request for the release index came to.
struct index_fetch {
    bool cached = false;  // a list from it is now the release cache
    bool answered = false;
    std::string failure;
};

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

void append_member(std::string &out, const char *name, const std::optional<std::string> &value) {
    out += out.size() > 1 ? ",\"" : "\"";
    out += name;
    out += "\":";
    if (value)
        append_json_string_of_bytes(out, *value);
    else
        out += "null";
}

void append_member(std::string &out, const char *name, const std::optional<long long> &value) {
    out += ",\"";
    out += name;
    out += "\":";
    out += value ? std::to_string(*value) : "null";
}

// Compact JSON; by hand, since a path in it need not be UTF-8.
std::string info_to_text(const release_list_info &info) {
    std::string out = "{";
    append_member(out, "source", std::optional<std::string>(info.source));
    append_member(out, "origin", info.origin);
    append_member(out, "index_url", info.index_url);
    append_member(out, "cache_file", info.cache_file);
    append_member(out, "cache_age_seconds", info.cache_age_seconds);
    append_member(out, "retry_in_seconds", info.retry_in_seconds);
    append_member(out, "failure", info.failure);
    out += ",\"answered\":";
    out += info.answered ? (*info.answered ? "true" : "false") : "null";
    out += '}';
    return out;
}

constexpr const char k_no_listing_info[] =
    "{\"source\":\"none\",\"origin\":null,\"index_url\":null,\"cache_file\":null,"
    "\"cache_age_seconds\":null,\"retry_in_seconds\":null,\"failure\":null,\"answered\":null}";

void publish_info(const release_list_info &info) noexcept {
    std::free(s_release_info_buf);
    s_release_info_buf = nullptr;
    try {
        s_release_info_buf = heap_copy(info_to_text(info));
    } catch (...) {  // memory ran out: nothing to say
    }
}

// The release list for origin, with what was done to find it in info.
char *release_list_for(const std::string &origin, cache_use use, release_list_info &info) {
    path_buf cache_path;
    storage_entry_path(cache_path, release_cache_name(origin).c_str());
    info.origin = origin;
    info.index_url = origin + k_release_index_path;
    info.cache_file = cache_path;

    const heap_text builtin{default_catalogue_json()};
    if (!builtin) return nullptr;
    const cache_reading cache = read_cache_file(cache_path);
    if (cache.found) info.cache_age_seconds = cache.age;
    const bool holds_builtin = cache.whole && cache.text == builtin.get();
    if (use == cache_use::fresh_is_enough && is_fresh(cache, holds_builtin)) {
        info.source = holds_builtin ? "builtin" : "cache";
        if (holds_builtin) info.retry_in_seconds = k_builtin_retry_seconds - cache.age;
        return heap_copy(cache.text);
    }

    const index_fetch fetch = fetch_release_index(origin, cache_path);
    info.answered = fetch.answered;
    if (!fetch.failure.empty()) info.failure = fetch.failure;
    if (fetch.cached) {
        const cache_reading refreshed = read_cache_file(cache_path);
        if (refreshed.usable()) {
            info.source = "index";
            return heap_copy(refreshed.text);
        }
        info.failure = "The release index lists no final Python 3 release";
    } else if (cache.usable() && !holds_builtin) {
        // A list the index gave once is still better than the built-in table.
        info.source = "cache";
        return heap_copy(cache.text);
    }
    info.source = "builtin";
    // A fetch the host cancelled leaves the cache as it was.
    const bool cached = !cancel_requested() && write_release_cache(cache_path, builtin.get());
    info.retry_in_seconds = cached ? k_builtin_retry_seconds : 0;
    return heap_copy(builtin.get());
}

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

bool write_release_cache(const char *cache_path, const char *text) noexcept {
    try {
        replacement_file cache{std::string(cache_path)};
        if (!cache.open()) return false;
        const std::size_t length = std::strlen(text);
        return std::fwrite(text, 1, length, cache.stream()) == length && cache.commit();
    } catch (...) {
        return false;
    }
}

std::string release_cache_name(const std::string &origin) {
    if (origin == official_site_origin()) return k_release_cache_name;
    sha256_stream hash;
    hash.update(origin.data(), origin.size());
    return std::string(k_mirror_cache_prefix) +
           sha256_hex(hash.finish()).substr(0, k_mirror_cache_hex_digits) + k_mirror_cache_suffix;
}

namespace {

// The release list from malloc; nullptr for an unusable KAVEL_PYTHON_MIRROR
// (its message set) or when memory runs out.
heap_text release_list_text(cache_use use, release_list_info &info) noexcept {
    try {
        // An unusable mirror has no addresses to list: nothing is fetched, and
        // no cache is read or written under it.
        if (const std::optional<std::string> origin = usable_python_site_origin())
            return heap_text{release_list_for(*origin, use, info)};
        info.failure = s_last_error;
    } catch (...) {  // memory ran out
    }
    return nullptr;
}

}  // namespace

const char *list_remote_json(cache_use use) noexcept {
    if (!ensure_initialized()) return "[]";
    begin_cancellable_operation();
    std::free(s_remote_json_buf);
    s_remote_json_buf = nullptr;
    release_list_info info;
    s_remote_json_buf = release_list_text(use, info).release();
    publish_info(info);
    return s_remote_json_buf ? s_remote_json_buf : "[]";
}

// A resolve reads the list without publishing where it came from: the info
// describes the text of kavel_list_remote_json, which a resolve leaves alone.
std::optional<std::vector<std::string>> release_version_names() {
    if (!usable_python_site_origin()) return std::nullopt;
    release_list_info unpublished;
    const heap_text text = release_list_text(cache_use::fresh_is_enough, unpublished);
    std::vector<std::string> names;
    if (!text) return names;
    constexpr std::string_view k_version_member[] = {"version"};
    const json_array_read result = read_json_array(
        text.get(),
        [&names](const json &record) {
            if (!record.is_object()) return;
            if (const auto version = record.find("version");
                version != record.end() && version->is_string())
                names.push_back(version->get<std::string>());
        },
        k_version_member);
    if (result != json_array_read::elements) names.clear();
    return names;
}

const char *release_list_info_json() noexcept {
    return s_release_info_buf ? s_release_info_buf : k_no_listing_info;
}

const char *builtin_releases_json() noexcept {
    static heap_text s_builtin_text;
    // Composed at each call: the archive addresses follow the mirror setting.
    s_builtin_text.reset(default_catalogue_json());
    return s_builtin_text ? s_builtin_text.get() : "[]";
}

}  // namespace kavel

extern "C" const char *kavel_list_remote_json(void) noexcept {
    return kavel::guarded<const char *>(
        "[]", [] { return kavel::list_remote_json(kavel::cache_use::fresh_is_enough); });
}

extern "C" const char *kavel_refresh_remote_json(void) noexcept {
    return kavel::guarded<const char *>(
        "[]", [] { return kavel::list_remote_json(kavel::cache_use::refresh_first); });
}

extern "C" const char *kavel_release_list_info_json(void) noexcept {
    return kavel::guarded<const char *>(kavel::k_no_listing_info, kavel::release_list_info_json);
}

extern "C" const char *kavel_builtin_releases_json(void) noexcept {
    return kavel::guarded<const char *>("[]", kavel::builtin_releases_json);
}
