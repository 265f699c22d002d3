#include "catalogue/installed.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/c_handles.h"
#include "core/export_guard.h"
#include "core/json_text.h"
#include "core/version.h"
#include "kavel.h"

namespace kavel {

namespace {

constexpr const char k_empty_list[] = "[]";

// A row's version, parsed once for the sort rather than twice in each of
// some 2000 comparisons.
struct row_order {
    ParsedVersion version;
    InstalledEntry *row;
};

}  // namespace

const char *read_current_version() noexcept {
    s_current_ver_buf[0] = '\0';
    path_buf link_path;
    storage_entry_path(link_path, "current");
    char target[k_path_size];
    const ssize_t length = ::readlink(link_path, target, sizeof target - 1);
    if (length <= 0) return s_current_ver_buf;
    target[length] = '\0';
    const char *slash = std::strrchr(target, '/');
    std::snprintf(s_current_ver_buf, sizeof s_current_ver_buf, "%.255s",
                  slash ? slash + 1 : target);
    return s_current_ver_buf;
}

namespace {

// The rows of the versions directory in the order readdir yields the
// entries, at most k_installed_rows of them.
std::vector<InstalledEntry> gather_rows(const char *versions_dir, const char *current_name) {
    std::vector<InstalledEntry> rows;
    dir_stream dir{::opendir(versions_dir)};
    if (!dir) return rows;
    while (const dirent *entry = ::readdir(dir.get())) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        // Every entry gets a status query with links followed, even where the
        // entry's type already says directory: a versions directory that may
        // be read but not searched holds no usable version. Relative to the
        // open directory, the query walks no path.
        struct stat status;
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &status, 0) != 0 ||
            !S_ISDIR(status.st_mode))
            continue;
        if (rows.size() == k_installed_rows) continue;
        char full_path[k_long_path_size];
        std::snprintf(full_path, sizeof full_path, "%.1000s/%.255s", versions_dir, entry->d_name);
        InstalledEntry row;
        std::snprintf(row.name, sizeof row.name, "%.63s", entry->d_name);
        row.path.assign(full_path, std::min(std::strlen(full_path), k_path_size - 1));
        row.is_current = std::strcmp(row.name, current_name) == 0 ? 1 : 0;
        rows.push_back(std::move(row));
    }
    return rows;
}

// Newest first; rows of equal versions (3.12 and 3.12.0) keep the order the
// directory listing gave them.
std::vector<InstalledEntry> newest_first(std::vector<InstalledEntry> rows) {
    std::vector<row_order> order(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        parse_semver(rows[i].name, &order[i].version);
        order[i].row = &rows[i];
    }
    std::stable_sort(order.begin(), order.end(), [](const row_order &a, const row_order &b) {
        return compare_versions(a.version, b.version) > 0;
    });
    std::vector<InstalledEntry> sorted;
    sorted.reserve(rows.size());
    for (const row_order &entry : order) sorted.push_back(std::move(*entry.row));
    return sorted;
}

// [{"version","current","path"}, ...], written by hand rather than through
// the JSON library, which refuses a text that is not UTF-8.
std::string rows_to_text(const std::vector<InstalledEntry> &rows) {
    std::string text = "[";
    for (const InstalledEntry &row : rows) {
        if (text.size() > 1) text += ',';
        text += "{\"version\":";
        append_json_string_of_bytes(text, row.name);
        text +=
            row.is_current == 1 ? ",\"current\":true,\"path\":" : ",\"current\":false,\"path\":";
        append_json_string_of_bytes(text, row.path);
        text += '}';
    }
    text += ']';
    return text;
}

// Running out of memory gives the constant list; this operation never
// reports through the last error.
const char *list_installed_json() noexcept;

}  // namespace

std::vector<InstalledEntry> installed_versions() {
    char current_name[k_result_buf_size];
    std::snprintf(current_name, sizeof current_name, "%s", read_current_version());
    path_buf versions_dir;
    storage_entry_path(versions_dir, "versions");
    return newest_first(gather_rows(versions_dir, current_name));
}

std::vector<std::string> installed_version_names() {
    path_buf versions_dir;
    storage_entry_path(versions_dir, "versions");
    std::vector<std::string> names;
    for (const InstalledEntry &row : newest_first(gather_rows(versions_dir, "")))
        names.emplace_back(row.name);
    return names;
}

const char *publish_installed_list(const std::vector<InstalledEntry> &rows) noexcept {
    std::free(s_installed_json_buf);
    s_installed_json_buf = nullptr;
    try {
        s_installed_json_buf = heap_copy(rows_to_text(rows)).release();
        return s_installed_json_buf ? s_installed_json_buf : k_empty_list;
    } catch (...) {
        return k_empty_list;
    }
}

namespace {

const char *list_installed_json() noexcept {
    try {
        return publish_installed_list(installed_versions());
    } catch (...) {
        std::free(s_installed_json_buf);
        s_installed_json_buf = nullptr;
        return k_empty_list;
    }
}

}  // namespace
}  // namespace kavel

using namespace kavel;

extern "C" const char *kavel_get_current_version(void) noexcept {
    return guarded<const char *>("", [] {
        if (!ensure_initialized()) return "";
        return read_current_version();
    });
}

extern "C" const char *kavel_list_installed_json(void) noexcept {
    return guarded<const char *>(k_empty_list, [] {
        if (!ensure_initialized()) return k_empty_list;
        return list_installed_json();
    });
}
