#include "zip_api.h"

#include <dlfcn.h>

#include <optional>

#include "dl_symbols.h"

namespace kavel {

namespace {

std::optional<zip_api> zip_api_load(const char *library) noexcept {
    void *handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return std::nullopt;
    zip_api api{};
    if (resolve_symbol(handle, "zip_open", api.open) &&
        resolve_symbol(handle, "zip_discard", api.discard) &&
        resolve_symbol(handle, "zip_get_num_entries", api.get_num_entries) &&
        resolve_symbol(handle, "zip_stat_init", api.stat_init) &&
        resolve_symbol(handle, "zip_stat_index", api.stat_index) &&
        resolve_symbol(handle, "zip_file_get_external_attributes",
                       api.file_get_external_attributes) &&
        resolve_symbol(handle, "zip_fopen_index", api.fopen_index) &&
        resolve_symbol(handle, "zip_fread", api.fread) &&
        resolve_symbol(handle, "zip_fclose", api.fclose))
        return api;  // never closed: archives may still be open when the process ends
    dlclose(handle);
    return std::nullopt;
}

}  // namespace

const zip_api *zip_api_get() noexcept {
    static const std::optional<zip_api> loaded = zip_api_load(k_zip_library);
    return loaded ? &*loaded : nullptr;
}

}  // namespace kavel
