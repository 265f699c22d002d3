/*
 * Holds the library's global buffers and last-error record, composes storage-tree paths, and sets
 * up and tears down this state. kavel_init() puts the root into s_storage_dir, from which the path
 * functions build their results, so a root must be chosen first; ensure_initialized() does that on
 * demand. A failure is recorded by set_error() and may then gain a cause, and the exported error
 * functions read the record back.
 */
#include "core/state.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/fs.h"
#include "core/storage_root.h"
#include "kavel.h"

namespace kavel {

char s_storage_dir[k_storage_dir_size];
int s_initialized;
char s_last_error[k_last_error_size];
char s_current_ver_buf[k_result_buf_size];
char s_detect_buf[k_result_buf_size];
char *s_remote_json_buf;
char *s_installed_json_buf;
char *s_resolved_request_buf;
char *s_clean_json_buf;
char s_path_buf[k_path_size];
char *s_release_info_buf;
int s_archive_outcome;
char s_archive_outcome_detail[k_last_error_size];
error_category s_last_error_category;
char s_last_error_cause[k_last_error_size];

// This empties the cause, so set_error_cause() must come after it or its text is lost. The
// arguments must not point into s_last_error, because vsnprintf may not read from the buffer it
// writes.
void set_error(error_category category, const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(s_last_error, sizeof s_last_error, format, args);
    va_end(args);
    s_last_error_category = category;
    s_last_error_cause[0] = '\0';
}

void set_error_cause(const char *cause) noexcept {
    std::snprintf(s_last_error_cause, sizeof s_last_error_cause, "%s", cause ? cause : "");
}

void set_error_cause_from_errno(int error) noexcept {
    set_error_cause(error != 0 ? std::strerror(error) : "");
}

void clear_error() noexcept {
    s_last_error[0] = '\0';
    s_last_error_category = error_category::none;
    s_last_error_cause[0] = '\0';
}

void save_error(saved_error &out) noexcept {
    std::memcpy(out.message, s_last_error, sizeof out.message);
    out.category = s_last_error_category;
    std::memcpy(out.cause, s_last_error_cause, sizeof out.cause);
}

void restore_error(const saved_error &saved) noexcept {
    std::memcpy(s_last_error, saved.message, sizeof s_last_error);
    s_last_error_category = saved.category;
    std::memcpy(s_last_error_cause, saved.cause, sizeof s_last_error_cause);
}

bool ensure_initialized() noexcept {
    // kavel_init() runs only while s_initialized is 0; it also clears the last error, so this call
    // belongs before any error is recorded.
    return s_initialized || kavel_init(nullptr) == 0;
}

bool is_version_component(const char *name) noexcept {
    // Refusing separators and the dot names keeps a composed path directly below its parent: with
    // "..", versions/.. would mean the storage root itself.
    return name[0] != '\0' && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 &&
           std::strpbrk(name, "/\\") == nullptr;
}

void storage_entry_path(path_buf &out, const char *entry_name) noexcept {
    std::snprintf(out, sizeof out, "%s%c%s", s_storage_dir, k_separator, entry_name);
}

void version_dir_path(path_buf &out, const char *version) noexcept {
    // With a root of 511 bytes and a version of 63, this comes to 511 + 1 + 8 + 1 + 63 = 584
    // bytes, which fits path_buf.
    std::snprintf(out, sizeof out, "%s%cversions%c%s", s_storage_dir, k_separator, k_separator,
                  version);
}

void archive_file_path(path_buf &out, const char *version) noexcept {
    std::snprintf(out, sizeof out, "%s%cdownloads%cpython-%s-embed-amd64.zip", s_storage_dir,
                  k_separator, k_separator, version);
}

}  // namespace kavel

using namespace kavel;

extern "C" int kavel_init(const char *storage_dir) noexcept {
    clear_error();
    choose_storage_root(storage_dir);

    path_buf versions_dir;
    path_buf downloads_dir;
    storage_entry_path(versions_dir, "versions");
    storage_entry_path(downloads_dir, "downloads");
    mkdir_p(s_storage_dir);
    mkdir_p(versions_dir);
    mkdir_p(downloads_dir);
    s_initialized = 1;
    return 0;
}

extern "C" void kavel_cleanup(void) noexcept {
    // Each pointer is nulled after its free, so a repeated cleanup frees nothing twice.
    std::free(s_remote_json_buf);
    s_remote_json_buf = nullptr;
    std::free(s_installed_json_buf);
    s_installed_json_buf = nullptr;
    std::free(s_resolved_request_buf);
    s_resolved_request_buf = nullptr;
    std::free(s_clean_json_buf);
    s_clean_json_buf = nullptr;
    std::free(s_release_info_buf);
    s_release_info_buf = nullptr;
    s_current_ver_buf[0] = '\0';
    s_detect_buf[0] = '\0';
    s_path_buf[0] = '\0';
    s_archive_outcome = KAVEL_ARCHIVE_NOT_DOWNLOADED;
    s_archive_outcome_detail[0] = '\0';
    clear_error();
    // s_storage_dir keeps its text, but the next ensure_initialized() chooses the default root
    // again, even if kavel_init() had been given another.
    s_initialized = 0;
}

extern "C" const char *kavel_last_error(void) noexcept {
    // The caller gets the library's own buffer, whose text changes with the next set_error() or
    // clear_error().
    return s_last_error;
}

extern "C" int kavel_last_error_category(void) noexcept {
    return static_cast<int>(s_last_error_category);
}

extern "C" const char *kavel_last_error_cause(void) noexcept {
    return s_last_error_cause;
}

extern "C" const char *kavel_library_version(void) noexcept {
    return KAVEL_LIBRARY_VERSION;
}
