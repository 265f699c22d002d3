#include "install/uninstall.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "catalogue/installed.h"
#include "core/export_guard.h"
#include "core/fs.h"
#include "core/requested_version.h"
#include "core/state.h"
#include "kavel.h"

namespace kavel {
namespace {

bool is_symbolic_link(const char *path) noexcept {
    struct stat status;
    return ::lstat(path, &status) == 0 && S_ISLNK(status.st_mode);
}

// Drops the "current" link when it names this version; only the link goes,
// never what it points to.
void deactivate_if_current(const char *name) noexcept {
    if (std::strcmp(read_current_version(), name) != 0) return;
    path_buf link_path;
    storage_entry_path(link_path, "current");
    ::unlink(link_path);
    s_current_ver_buf[0] = '\0';
}

// A version directory linked in from elsewhere loses its link only: following
// it would empty a directory outside the storage tree.
int remove_version_dir(const char *dir) noexcept {
    if (is_symbolic_link(dir)) return ::unlink(dir) == 0 ? 0 : -1;
    return remove_dir_recursive(dir);
}

}  // namespace

int uninstall_version(const char *version) noexcept {
    char name[k_version_name_size];
    if (!normalize_requested_version(version, name)) return -1;
    if (!is_version_component(name)) {
        set_error(error_category::not_installed, "Version %s is not installed", name);
        return -1;
    }

    // The link goes even when the directory turns out to be missing or stuck,
    // so it never names a version that is half removed.
    deactivate_if_current(name);

    path_buf dir;
    version_dir_path(dir, name);
    if (!is_directory(dir)) {
        set_error(error_category::not_installed, "Version %s is not installed", name);
        return -1;
    }
    if (remove_version_dir(dir) == 0) return 0;
    set_error(error_category::file_system, "Failed to remove directory: %s", dir);
    return -1;
}

}  // namespace kavel

using namespace kavel;

extern "C" int kavel_uninstall(const char *version) noexcept {
    return guarded(-1, [&] {
        if (!ensure_initialized()) return -1;
        return uninstall_version(version);
    });
}
