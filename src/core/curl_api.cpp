/*
 * Fills a table of libcurl function pointers at run time, all or nothing, and creates easy handles
 * through it. Each handle carries a pointer to its table for the cleanup, so the table must
 * outlive the handle.
 */
#include "core/curl_api.h"

#include "core/dl_symbols.h"

namespace kavel {

std::optional<curl_api> curl_api_load(const char *library) noexcept {
    curl_api api{};
    // Kept loaded: libcurl and its TLS library dislike being unloaded.
    const bool loaded = load_library(library, [&](void *handle) noexcept {
        // A member added to curl_api needs a lookup here, or it stays null in a table reported as
        // loaded.
        return resolve_symbol(handle, "curl_easy_init", api.easy_init) &&
               resolve_symbol(handle, "curl_easy_setopt", api.easy_setopt) &&
               resolve_symbol(handle, "curl_easy_perform", api.easy_perform) &&
               resolve_symbol(handle, "curl_easy_getinfo", api.easy_getinfo) &&
               resolve_symbol(handle, "curl_easy_strerror", api.easy_strerror) &&
               resolve_symbol(handle, "curl_easy_cleanup", api.easy_cleanup);
    });
    return loaded ? std::optional(api) : std::nullopt;
}

const curl_api *curl_api_get() noexcept {
    static const std::optional<curl_api> loaded = curl_api_load(k_curl_library);
    return loaded ? &*loaded : nullptr;
}

curl_handle curl_easy_handle(const curl_api *api) noexcept {
    // With a null api the handle is empty, and unique_ptr does not run the deleter, so the null
    // table is not used.
    return curl_handle(api ? api->easy_init() : nullptr, curl_easy_release{api});
}

}  // namespace kavel
