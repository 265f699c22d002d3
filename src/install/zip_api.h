// libzip's reading functions, loaded at the first unpack.
//
// Like libcurl, libzip is not linked into the library: it brings libcrypto,
// libbz2, liblzma and zlib, and loading them costs every command some 2 ms
// of start-up, though only an installation unpacks. The header is included
// for its types only.
#pragma once

#include <zip.h>

#include <memory>
#include <optional>
#include <string>

namespace kavel {

inline constexpr const char *k_zip_library = "libzip.so.4";

// The functions an unpack uses, resolved from one loaded libzip.
struct zip_api {
    decltype(&zip_open) open;
    decltype(&zip_discard) discard;
    decltype(&zip_get_num_entries) get_num_entries;
    decltype(&zip_stat_init) stat_init;
    decltype(&zip_stat_index) stat_index;
    decltype(&zip_file_get_external_attributes) file_get_external_attributes;
    decltype(&zip_fopen_index) fopen_index;
    decltype(&zip_fread) fread;
    decltype(&zip_fclose) fclose;
};

// libzip's functions, or why they cannot be had.
struct zip_library {
    std::optional<zip_api> api;
    std::string failure;  // the loader's text when api is empty
};

// Opens library (RTLD_NOW | RTLD_LOCAL) and resolves every function of
// zip_api; without them, the dynamic loader's reason and the library closed
// again. A loaded libzip stays loaded.
zip_library zip_library_load(const char *library) noexcept;

// libzip from k_zip_library, loaded on the first call and kept for the life
// of the process (a failure is not retried).
const zip_library &zip_library_get() noexcept;

// The functions of zip_library_get(); nullptr when libzip cannot be loaded.
const zip_api *zip_api_get() noexcept;

// Handles go back to the libzip that gave them out.
struct zip_discard_archive {
    const zip_api *zip;
    void operator()(zip_t *archive) const noexcept {
        if (archive) zip->discard(archive);
    }
};
struct zip_close_entry {
    const zip_api *zip;
    void operator()(zip_file_t *entry) const noexcept {
        if (entry) zip->fclose(entry);
    }
};
using zip_archive = std::unique_ptr<zip_t, zip_discard_archive>;  // read-only: discard
using zip_entry = std::unique_ptr<zip_file_t, zip_close_entry>;

}  // namespace kavel
