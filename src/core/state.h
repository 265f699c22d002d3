// Process-wide state of the library, the storage tree and the last error.
#pragma once

#include <cstddef>

#include "kavel.h"

namespace kavel {

inline constexpr std::size_t k_storage_dir_size = 512;
inline constexpr std::size_t k_last_error_size = 2048;
inline constexpr std::size_t k_result_buf_size = 256;  // current version, detected version
inline constexpr std::size_t k_path_size = 1024;       // storage-tree paths
inline constexpr std::size_t k_long_path_size = 2048;  // composed paths below a directory
inline constexpr std::size_t k_version_name_size = 64;
inline constexpr char k_separator = '/';

extern char s_storage_dir[k_storage_dir_size];
extern int s_initialized;
extern char s_last_error[k_last_error_size];
extern char s_current_ver_buf[k_result_buf_size];
extern char s_detect_buf[k_result_buf_size];
extern char *s_remote_json_buf;
extern char *s_installed_json_buf;
extern char *s_resolved_request_buf;  // the version kavel_resolve_request picked
extern char *s_clean_json_buf;        // the report of kavel_clean_json
extern char s_path_buf[k_path_size];  // result of kavel_path
// What the last release listing found, as kavel_release_list_info_json
// gives it; a heap text owned by the library, or null before any listing.
extern char *s_release_info_buf;
// What the last kavel_install established about the archive it downloaded
// (KAVEL_ARCHIVE_*), with the digest or the reason; see kavel_archive_verification.
extern int s_archive_outcome;
extern char s_archive_outcome_detail[k_last_error_size];

// Why a call failed, as kavel_last_error_category reports it.
enum class error_category : int {
    none = KAVEL_ERROR_NONE,
    invalid_argument = KAVEL_ERROR_INVALID_ARGUMENT,
    not_installed = KAVEL_ERROR_NOT_INSTALLED,
    no_match = KAVEL_ERROR_NO_MATCH,
    network = KAVEL_ERROR_NETWORK,
    http_status = KAVEL_ERROR_HTTP_STATUS,
    digest_mismatch = KAVEL_ERROR_DIGEST_MISMATCH,
    no_digest = KAVEL_ERROR_NO_DIGEST,
    archive = KAVEL_ERROR_ARCHIVE,
    file_system = KAVEL_ERROR_FILE_SYSTEM,
    cancelled = KAVEL_ERROR_CANCELLED,
    missing_library = KAVEL_ERROR_MISSING_LIBRARY,
    configuration = KAVEL_ERROR_CONFIGURATION,
    internal = KAVEL_ERROR_INTERNAL,
    signature = KAVEL_ERROR_SIGNATURE,
};

extern error_category s_last_error_category;
extern char s_last_error_cause[k_last_error_size];

// Formats one of the library's messages into s_last_error, cut at 2047
// bytes, records its category and empties the cause.
void set_error(error_category category, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
// The system's reason for the failure just set (strerror, libcurl's text).
void set_error_cause(const char *cause) noexcept;
// The same from an errno value, taken right after the call that failed;
// 0 leaves no cause.
void set_error_cause_from_errno(int error) noexcept;
// No failure recorded: message, category and cause emptied.
void clear_error() noexcept;

// The last error as a whole, for a worker that must leave it as it found it.
struct saved_error {
    char message[k_last_error_size];
    error_category category;
    char cause[k_last_error_size];
};
void save_error(saved_error &out) noexcept;
void restore_error(const saved_error &saved) noexcept;

// The last error as it stood when the object was made, put back when it
// goes: for a lookup that finds nothing, which is no failure of the call it
// serves.
class last_error_kept {
   public:
    last_error_kept() noexcept { save_error(saved_); }
    ~last_error_kept() { restore_error(saved_); }
    last_error_kept(const last_error_kept &) = delete;
    last_error_kept &operator=(const last_error_kept &) = delete;

   private:
    saved_error saved_;
};

// The ensure-initialised rule: initialises on the default root when needed.
// Returns false only when initialisation reports failure.
bool ensure_initialized() noexcept;

// A version name that can stand for one path component: not empty, not "."
// or "..", and free of "/" and backslashes.
bool is_version_component(const char *name) noexcept;

// Storage-tree paths, composed from s_storage_dir into 1024-byte buffers.
using path_buf = char[k_path_size];
void storage_entry_path(path_buf &out, const char *entry_name) noexcept;  // "%s%c%s"
void version_dir_path(path_buf &out, const char *version) noexcept;       // "%s%cversions%c%s"
void archive_file_path(path_buf &out, const char *version) noexcept;
// The interpreter the library runs in a version directory: "python" when it
// is a regular file (a native build), else the embeddable package's
// "python.exe", whether or not that exists.
void interpreter_file_path(path_buf &out, const path_buf &version_dir) noexcept;

}  // namespace kavel
