#include "install/deflate_api.h"

#include <dlfcn.h>

#include "core/dl_symbols.h"

namespace kavel {

std::optional<deflate_api> deflate_api_load(const char *library) noexcept {
    void *handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return std::nullopt;
    deflate_api api{};
    if (resolve_symbol(handle, "libdeflate_alloc_decompressor", api.alloc_decompressor) &&
        resolve_symbol(handle, "libdeflate_free_decompressor", api.free_decompressor) &&
        resolve_symbol(handle, "libdeflate_deflate_decompress", api.deflate_decompress) &&
        resolve_symbol(handle, "libdeflate_crc32", api.crc32))
        return api;  // never closed, like the other libraries loaded at first use
    dlclose(handle);
    return std::nullopt;
}

const deflate_api *deflate_api_get() noexcept {
    static const std::optional<deflate_api> loaded = deflate_api_load(k_deflate_library);
    return loaded ? &*loaded : nullptr;
}

}  // namespace kavel
