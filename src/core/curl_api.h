// libcurl's easy interface, loaded at the first transfer.
//
// The library is not linked against libcurl: a process that never downloads
// never maps libcurl and the thirty-odd shared objects it pulls in. The
// header is included for its types and constants only.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <optional>

namespace kavel {

inline constexpr const char *k_curl_library = "libcurl.so.4";

// The functions a transfer uses, resolved from one loaded libcurl.
struct curl_api {
    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_setopt) easy_setopt;
    decltype(&curl_easy_perform) easy_perform;
    decltype(&curl_easy_getinfo) easy_getinfo;
    decltype(&curl_easy_strerror) easy_strerror;
    decltype(&curl_easy_cleanup) easy_cleanup;
};

// Opens library (RTLD_NOW | RTLD_LOCAL) and resolves every function of
// curl_api; nullopt when it cannot be opened or lacks one of them, and the
// library is closed again. A loaded libcurl stays loaded.
std::optional<curl_api> curl_api_load(const char *library) noexcept;

// libcurl from k_curl_library, loaded on the first call and kept for the
// life of the process; nullptr when it could not be loaded (not retried).
const curl_api *curl_api_get() noexcept;

// Releases an easy handle through the libcurl that created it.
struct curl_easy_release {
    const curl_api *api;
    void operator()(CURL *handle) const noexcept {
        if (handle) api->easy_cleanup(handle);
    }
};
using curl_handle = std::unique_ptr<CURL, curl_easy_release>;

// A new easy handle from api; empty when api is null or libcurl has none.
curl_handle curl_easy_handle(const curl_api *api) noexcept;

}  // namespace kavel
