#include "project/activation.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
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
// A link beside "current" is renamed over it; another name is tried when a
// process that had this pid left one behind.
constexpr int k_link_name_attempts = 100;
unsigned s_next_link_suffix;

// The installed versions newest first. The installed-list text is rewritten
// from them, as a listing would rewrite it.
std::vector<InstalledEntry> listed_versions() {
    std::vector<InstalledEntry> rows = installed_versions();
    publish_installed_list(rows);
    return rows;
}

// Replaces resolved with the newest installed name that begins with it, byte
// for byte; false when none does.
bool resolve_prefix(version_name &resolved) {
    const std::size_t length = std::strlen(resolved);
    for (const InstalledEntry &row : listed_versions()) {
        if (std::strncmp(row.name, resolved, length) != 0) continue;
        std::snprintf(resolved, sizeof resolved, "%s", row.name);
        return true;
    }
    return false;
}

int report_not_installed(const char *name, const char *dir) {
    set_error(error_category::not_installed, "Python version %s is not installed at %s", name, dir);
    return -1;
}

int report_link_failure(int error, const char *dir, const char *link_path) {
    set_error(error_category::file_system, "symlink failed: %s (%s -> %s)", std::strerror(error),
              dir, link_path);
    set_error_cause(std::strerror(error));
    return -1;
}

// A new link under a name of its own, renamed over "current": a reader
// always finds a link, and two activations at once only replace each other.
int point_current_at(const char *dir) noexcept {
    path_buf link_path;
    storage_entry_path(link_path, "current");
    char new_link[k_long_path_size];
    for (int attempt = 0;; ++attempt) {
        std::snprintf(new_link, sizeof new_link, "%s.new-%ld-%u", link_path,
                      static_cast<long>(::getpid()), s_next_link_suffix++);
        if (::symlink(dir, new_link) == 0) break;
        if (errno != EEXIST || attempt + 1 == k_link_name_attempts)
            return report_link_failure(errno, dir, link_path);
    }
    if (::rename(new_link, link_path) != 0) {
        const int error = errno;
        ::unlink(new_link);
        return report_link_failure(error, dir, link_path);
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
        const std::vector<InstalledEntry> rows = listed_versions();
        if (rows.empty()) {
            path_buf versions_dir;
            storage_entry_path(versions_dir, "versions");
            set_error(error_category::not_installed, "No version is installed in %s", versions_dir);
            return -1;
        }
        std::snprintf(resolved, sizeof resolved, "%s", rows.front().name);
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
