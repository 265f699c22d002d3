// libdeflate's whole-buffer inflate and CRC-32, loaded at the first unpack.
//
// Like libzip, libdeflate is not linked into the library, so a command that
// unpacks nothing never maps it. The header is included for its types only.
#pragma once

#include <libdeflate.h>

#include <memory>
#include <optional>

namespace kavel {

inline constexpr const char *k_deflate_library = "libdeflate.so.0";

// The functions an unpack uses, resolved from one loaded libdeflate.
struct deflate_api {
    decltype(&libdeflate_alloc_decompressor) alloc_decompressor;
    decltype(&libdeflate_free_decompressor) free_decompressor;
    decltype(&libdeflate_deflate_decompress) deflate_decompress;
    decltype(&libdeflate_crc32) crc32;
};

// Opens library (RTLD_NOW | RTLD_LOCAL) and resolves every function of
// deflate_api; nullopt when it cannot be opened or lacks one of them, and
// the library is closed again. A loaded libdeflate stays loaded.
std::optional<deflate_api> deflate_api_load(const char *library) noexcept;

// libdeflate from k_deflate_library, loaded on the first call and kept for
// the life of the process; nullptr when it could not be loaded (not
// retried). Without it every entry is read through libzip.
const deflate_api *deflate_api_get() noexcept;

// Frees a decompressor through the libdeflate that allocated it.
struct deflate_decompressor_release {
    const deflate_api *api;
    void operator()(libdeflate_decompressor *decompressor) const noexcept {
        if (decompressor) api->free_decompressor(decompressor);
    }
};
using deflate_decompressor = std::unique_ptr<libdeflate_decompressor, deflate_decompressor_release>;

}  // namespace kavel
