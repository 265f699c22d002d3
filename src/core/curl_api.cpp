#include "curl_api.h"

#include <dlfcn.h>

namespace kavel {

namespace {

template <class Function>
bool resolve(void *library, const char *name, Function &out) noexcept {
    out = reinterpret_cast<Function>(dlsym(library, name));
    return out != nullptr;
}

}  // namespace

std::optional<curl_api> curl_api_load(const char *library) noexcept {
    void *handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return std::nullopt;
    curl_api api{};
    if (resolve(handle, "curl_easy_init", api.easy_init) &&
        resolve(handle, "curl_easy_setopt", api.easy_setopt) &&
        resolve(handle, "curl_easy_perform", api.easy_perform) &&
        resolve(handle, "curl_easy_getinfo", api.easy_getinfo) &&
        resolve(handle, "curl_easy_strerror", api.easy_strerror) &&
        resolve(handle, "curl_easy_cleanup", api.easy_cleanup))
        return api;  // never closed: libcurl and its TLS library dislike being unloaded
    dlclose(handle);
    return std::nullopt;
}

const curl_api *curl_api_get() noexcept {
    static const std::optional<curl_api> loaded = curl_api_load(k_curl_library);
    return loaded ? &*loaded : nullptr;
}

curl_handle curl_easy_handle(const curl_api *api) noexcept {
    return curl_handle(api ? api->easy_init() : nullptr, curl_easy_release{api});
}

}  // namespace kavel
