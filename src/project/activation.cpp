#include "project/activation.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "catalogue/installed.h"
#include "core/export_guard.h"
#include "core/fs.h"
#include "core/state.h"
#include "core/version.h"
#include "kavel.h"

namespace kavel {
namespace {

using version_name = char[k_version_name_size];

constexpr const char k_latest[] = "latest";

// The newest installed version, or the empty name when there is none.
void resolve_latest(version_name &resolved) {
    resolved[0] = '\0';
    const std::vector<std::string> names = relist_installed_versions();
    if (!names.empty()) std::snprintf(resolved, sizeof resolved, "%s", names.front().c_str());
}

// Replaces resolved with the newest installed name that begins with it, byte
// for byte; false when none does.
bool resolve_prefix(version_name &resolved) {
    const std::size_t length = std::strlen(resolved);
    for (const std::string &name : relist_installed_versions()) {
        if (name.compare(0, length, resolved) != 0) continue;
        std::snprintf(resolved, sizeof resolved, "%s", name.c_str());
        return true;
    }
    return false;
}

int report_not_installed(const char *name, const char *dir) {
    set_error(error_category::not_installed, "Python version %s is not installed at %s", name, dir);
    return -1;
}

int point_current_at(const char *dir) noexcept {
    path_buf link_path;
    storage_entry_path(link_path, "current");
    // Replaced by remove and create: whatever held the name goes first.
    ::unlink(link_path);
    if (::symlink(dir, link_path) != 0) {
        set_error(error_category::file_system, "symlink failed: %s (%s -> %s)",
                  std::strerror(errno), dir, link_path);
        return -1;
    }
    return 0;
}

}  // namespace

int use_version(const char *version) {
    if (!version || version[0] == '\0') {
        set_error(error_category::invalid_argument, "Version parameter cannot be empty");
        return -1;
    }
    version_name resolved;
    if (std::strcmp(version, k_latest) == 0) {
        resolve_latest(resolved);
    } else {
        normalize_version(version, resolved, sizeof resolved);
        if (resolved[0] == '\0') {
            set_error(error_category::invalid_argument, "Version parameter cannot be empty");
            return -1;
        }
    }

    path_buf dir;
    version_dir_path(dir, resolved);
    // Refused before any listing: such a name could reach outside "versions".
    if (!is_version_component(resolved)) return report_not_installed(resolved, dir);

    // An exact directory wins over every prefix match.
    if (!is_directory(dir)) {
        if (!resolve_prefix(resolved)) return report_not_installed(resolved, dir);
        version_dir_path(dir, resolved);
        // A listed name holding a backslash still names no version directory.
        if (!is_version_component(resolved) || !is_directory(dir))
            return report_not_installed(resolved, dir);
    }

    if (point_current_at(dir) != 0) return -1;
    std::snprintf(s_current_ver_buf, sizeof s_current_ver_buf, "%s", resolved);
    return 0;
}

}  // namespace kavel

using namespace kavel;

extern "C" int kavel_use(const char *version) noexcept {
    return guarded(-1, [&] {
        if (!ensure_initialized()) return -1;
        return use_version(version);
    });
}

extern "C" int kavel_ensure_user_path(void) noexcept {
    return guarded(-1, [] { return ensure_initialized() ? 0 : -1; });
}
