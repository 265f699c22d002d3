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
#include "core/temporary_name.h"
#include "core/version.h"
#include "kavel.h"

namespace kavel {
namespace {

using version_name = char[k_version_name_size];

constexpr const char k_latest[] = "latest";
constexpr const char k_current_link_name[] = "current";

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

// A new link made in a temporary directory beside "current"
// ("current.part-<pid>-<n>", held while it lives) and renamed over
// "current": a reader always finds a link, and two activations at once only
// replace each other. A link cannot be locked, so the directory carries the
// lock by which whatever a killed activation left is judged abandoned.
int point_current_at(const char *dir) {
    path_buf link_path;
    storage_entry_path(link_path, k_current_link_name);
    remove_abandoned_temporaries(s_storage_dir, k_current_link_name);
    temporary_entry work;
    if (!work.create(s_storage_dir, k_current_link_name, temporary_kind::directory))
        return report_link_failure(errno, dir, link_path);
    const std::string new_link = work.path() + k_separator + k_current_link_name;
    int error = 0;
    if (::symlink(dir, new_link.c_str()) != 0 || ::rename(new_link.c_str(), link_path) != 0) {
        error = errno;
        ::unlink(new_link.c_str());
    }
    ::rmdir(work.path().c_str());
    work.release();
    return error == 0 ? 0 : report_link_failure(error, dir, link_path);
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
