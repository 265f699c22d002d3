#include "catalogue/remote_catalogue.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "catalogue/default_catalogue.h"
#include "catalogue/release_cache.h"
#include "catalogue/release_index.h"
#include "catalogue/release_list_info.h"
#include "core/c_handles.h"
#include "core/export_guard.h"
#include "core/json_read.h"
#include "core/progress.h"
#include "core/python_site.h"
#include "core/state.h"

namespace kavel {

namespace {

// The release list for origin, with what was done to find it in info.
heap_text release_list_for(const std::string &origin, cache_use use, release_list_info &info) {
    path_buf cache_path;
    storage_entry_path(cache_path, release_cache_name(origin).c_str());
    info.origin = origin;
    info.index_url = origin + k_release_index_path;
    info.cache_file = cache_path;

    heap_text builtin{default_catalogue_json()};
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
    return builtin;
}

// The release list from malloc; nullptr for an unusable KAVEL_PYTHON_MIRROR
// (its message set) or when memory runs out.
heap_text release_list_text(cache_use use, release_list_info &info) noexcept {
    try {
        // An unusable mirror has no addresses to list: nothing is fetched, and
        // no cache is read or written under it.
        if (const std::optional<std::string> origin = usable_python_site_origin())
            return release_list_for(*origin, use, info);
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
    publish_release_list_info(info);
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
