// kavel_path: the storage tree's paths as the library composes them, so that
// no host composes them itself.
#include <cstdio>

#include "core/export_guard.h"
#include "core/fs.h"
#include "core/requested_version.h"
#include "core/state.h"
#include "kavel.h"

namespace kavel {
namespace {

// Paths of the kinds that name a version: the name normalised and refused
// as kavel_install refuses it.
const char *version_path(int kind, const char *version) noexcept {
    char name[k_version_name_size];
    if (!normalize_requested_version(version, name)) return "";
    if (!is_version_component(name)) {
        set_error(error_category::invalid_argument, "Invalid version name: %s", name);
        return "";
    }
    if (kind == KAVEL_PATH_ARCHIVE) {
        archive_file_path(s_path_buf, name);
        return s_path_buf;
    }
    path_buf dir;
    version_dir_path(dir, name);
    if (kind == KAVEL_PATH_VERSION_DIR)
        std::snprintf(s_path_buf, sizeof s_path_buf, "%s", dir);
    else
        interpreter_file_path(s_path_buf, dir);
    return s_path_buf;
}

const char *storage_path(int kind, const char *version) noexcept {
    s_path_buf[0] = '\0';
    switch (kind) {
        case KAVEL_PATH_ROOT:
            std::snprintf(s_path_buf, sizeof s_path_buf, "%s", s_storage_dir);
            return s_path_buf;
        case KAVEL_PATH_DOWNLOADS:
            storage_entry_path(s_path_buf, "downloads");
            return s_path_buf;
        case KAVEL_PATH_CURRENT_LINK:
            storage_entry_path(s_path_buf, "current");
            return s_path_buf;
        case KAVEL_PATH_VERSION_DIR:
        case KAVEL_PATH_ARCHIVE:
        case KAVEL_PATH_INTERPRETER:
            return version_path(kind, version);
        default:
            set_error(error_category::invalid_argument, "Unknown path kind: %ld",
                      static_cast<long>(kind));
            return "";
    }
}

}  // namespace

void interpreter_file_path(path_buf &out, const path_buf &version_dir) noexcept {
    // A version directory is at most 584 bytes: never cut.
    std::snprintf(out, sizeof out, "%.1000s%cpython", version_dir, k_separator);
    if (!is_regular_file(out))
        std::snprintf(out, sizeof out, "%.1000s%cpython.exe", version_dir, k_separator);
}

}  // namespace kavel

extern "C" const char *kavel_path(int kind, const char *version) noexcept {
    return kavel::guarded<const char *>("", [&] {
        if (!kavel::ensure_initialized()) return "";
        return kavel::storage_path(kind, version);
    });
}
