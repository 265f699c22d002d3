#include "catalogue/remote_catalogue.h"

#include <sys/stat.h>
#include <unistd.h>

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

bool is_fresh_cache(const char *cache_path) {
    struct stat status;
    if (::stat(cache_path, &status) != 0) return false;
    // A modification time in the future counts as fresh.
    return status.st_size >= k_fresh_cache_min_bytes &&
           std::time(nullptr) - status.st_mtime < k_cache_lifetime_seconds;
}

// The whole content of a regular file into out; false when it cannot be
// opened or read, or is shorter than min_bytes or longer than max_bytes.
bool read_whole_file(const char *path, long long min_bytes, long long max_bytes, std::string &out) {
    const file_handle file(std::fopen(path, "rb"));
    if (!file) return false;
    struct stat status;
    if (::fstat(fileno(file.get()), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size < min_bytes || status.st_size > max_bytes)
        return false;
    out.resize(static_cast<std::size_t>(status.st_size));
    return std::fread(out.data(), 1, out.size(), file.get()) == out.size();
}

// The release cache file's text from malloc when it is longer than 10 bytes.
char *read_release_cache(const char *cache_path) noexcept {
    try {
        std::string text;
        if (!read_whole_file(cache_path, k_usable_cache_min_bytes,
                             std::numeric_limits<long long>::max(), text))
            return nullptr;
        auto *copy = static_cast<char *>(std::malloc(text.size() + 1));
        if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
        return copy;
    } catch (...) {
        return nullptr;
    }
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
    // be written whole is dropped.
    void commit() {
        if (!usable_) return;
        pending_.push_back(']');
        write_pending();
        if (usable_) file_.commit();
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

void download_release_index(const std::string &origin, const char *cache_path) noexcept {
    path_buf download_path;
    storage_entry_path(download_path, k_release_download_name);
    std::string url;
    try {
        url = origin + k_release_index_path;
    } catch (...) {
        return;
    }
    // An index that could never be used is not downloaded past its bound: a
    // server that sends without end would fill the disk.
    if (http_download_to_file(url.c_str(), download_path, nullptr, nullptr, nullptr,
                              k_max_release_index_bytes) == 0)
        refresh_release_cache(download_path, cache_path);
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

void refresh_release_cache(const char *download_path, const char *cache_path) noexcept {
    try {
        std::string index;
        if (read_whole_file(download_path, 1, k_max_release_index_bytes, index)) {
            release_list_file list{cache_path};
            const json_array_read result = read_json_array(
                index,
                [&list](const json &element) {
                    if (auto record = release_record_from_index(element)) list.append(*record);
                },
                k_index_members);
            if (result == json_array_read::elements) list.commit();
        }
    } catch (...) {  // memory ran out: the cache keeps what it held
    }
    ::unlink(download_path);
}

void write_release_cache(const char *cache_path, const char *text) noexcept {
    try {
        replacement_file cache{std::string(cache_path)};
        if (!cache.open()) return;
        const std::size_t length = std::strlen(text);
        if (std::fwrite(text, 1, length, cache.stream()) != length) return;
        cache.commit();
    } catch (...) {
    }
}

std::string release_cache_name(const std::string &origin) {
    if (origin == official_site_origin()) return k_release_cache_name;
    sha256_stream hash;
    hash.update(origin.data(), origin.size());
    return std::string(k_mirror_cache_prefix) +
           sha256_hex(hash.finish()).substr(0, k_mirror_cache_hex_digits) + k_mirror_cache_suffix;
}

const char *list_remote_json(cache_use use) noexcept {
    if (!ensure_initialized()) return "[]";
    begin_cancellable_operation();
    std::free(s_remote_json_buf);
    s_remote_json_buf = nullptr;

    // An unusable mirror has no addresses to list: nothing is fetched, and
    // no cache is read or written under it.
    std::optional<std::string> origin;
    std::string cache_name;
    try {
        origin = usable_python_site_origin();
        if (!origin) return "[]";
        cache_name = release_cache_name(*origin);
    } catch (...) {
        return "[]";
    }
    path_buf cache_path;
    storage_entry_path(cache_path, cache_name.c_str());
    if (use == cache_use::refresh_first || !is_fresh_cache(cache_path))
        download_release_index(*origin, cache_path);

    if (char *text = read_release_cache(cache_path)) return s_remote_json_buf = text;

    char *text = default_catalogue_json();
    if (!text) return "[]";
    // A fetch the host cancelled leaves the cache as it was.
    if (!cancel_requested()) write_release_cache(cache_path, text);
    return s_remote_json_buf = text;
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

extern "C" const char *kavel_builtin_releases_json(void) noexcept {
    return kavel::guarded<const char *>("[]", kavel::builtin_releases_json);
}
