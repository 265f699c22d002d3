// libzip's reading functions, loaded at the first unpack.
//
// Like libcurl, libzip is not linked into the library: it brings libcrypto,
// libbz2, liblzma and zlib, and loading them costs every command some 2 ms
// of start-up, though only an installation unpacks. The header is included
// for its types only.
#pragma once

#include <zip.h>

#include <memory>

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

// libzip from k_zip_library, loaded on the first call and kept for the life
// of the process; nullptr when it cannot be loaded or lacks a function (not
// retried).
const zip_api *zip_api_get() noexcept;

// Handles released through the loaded libzip, so only ones it gave out.
struct zip_discard_archive {
    void operator()(zip_t *archive) const noexcept {
        if (archive) zip_api_get()->discard(archive);
    }
};
struct zip_close_entry {
    void operator()(zip_file_t *entry) const noexcept {
        if (entry) zip_api_get()->fclose(entry);
    }
};
using zip_archive = std::unique_ptr<zip_t, zip_discard_archive>;  // read-only: discard
using zip_entry = std::unique_ptr<zip_file_t, zip_close_entry>;

}  // namespace kavel
