/*
 * Fills a table of libdeflate functions at run time and keeps one such table for the process.
 */
#include "install/deflate_api.h"

#include "core/dl_symbols.h"

namespace kavel {

std::optional<deflate_api> deflate_api_load(const char *library) noexcept {
    deflate_api api{};
    const bool loaded = load_library(library, [&](void *handle) noexcept {
        // The chain stops at the first missing symbol, and its false fails the load.
        return resolve_symbol(handle, "libdeflate_alloc_decompressor", api.alloc_decompressor) &&
               resolve_symbol(handle, "libdeflate_free_decompressor", api.free_decompressor) &&
               resolve_symbol(handle, "libdeflate_deflate_decompress", api.deflate_decompress) &&
               resolve_symbol(handle, "libdeflate_crc32", api.crc32);
    });
    return loaded ? std::optional(api) : std::nullopt;
}

const deflate_api *deflate_api_get() noexcept {
    // Concurrent first callers share this one attempt, since a local static is initialised once.
    static const std::optional<deflate_api> loaded = deflate_api_load(k_deflate_library);
    return loaded ? &*loaded : nullptr;
}

}  // namespace kavel
