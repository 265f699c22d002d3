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

bool is_valid_utf8(std::string_view text) noexcept {
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const auto *end = p + text.size();
    while (p < end) {
        const unsigned char lead = *p++;
        if (lead < 0x80) continue;
        std::ptrdiff_t continuation = 0;
        // The first continuation byte is narrowed to rule out overlong forms,
        // surrogates (after 0xED) and code points past U+10FFFF (after 0xF4).
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            continuation = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            continuation = 2;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            continuation = 3;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (end - p < continuation) return false;
        if (*p < low || *p > high) return false;
        for (std::ptrdiff_t i = 1; i < continuation; ++i)
            if ((p[i] & 0xC0) != 0x80) return false;
        p += continuation;
    }
    return true;
}

namespace {

constexpr const char k_empty_list[] = "[]";

// A row's version, parsed once for the sort rather than twice in each of
// some 2000 comparisons.
struct row_order {
    ParsedVersion version;
    const InstalledEntry *row;
};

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

bool is_row_writable(const InstalledEntry &row) noexcept {
    return is_valid_utf8(row.name) && is_valid_utf8(row.path);
}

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
        if (is_row_writable(row)) rows.push_back(std::move(row));
    }
    return rows;
}

// Newest first; rows of equal versions (3.12 and 3.12.0) keep the order the
// directory listing gave them.
std::vector<row_order> newest_first(const std::vector<InstalledEntry> &rows) {
    std::vector<row_order> order(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        parse_semver(rows[i].name, &order[i].version);
        order[i].row = &rows[i];
    }
    std::stable_sort(order.begin(), order.end(), [](const row_order &a, const row_order &b) {
        return compare_versions(a.version, b.version) > 0;
    });
    return order;
}

json rows_to_document(const std::vector<row_order> &order) {
    json list = json::array();
    for (const row_order &entry : order) {
        const InstalledEntry &row = *entry.row;
        json item = json::object();
        item["version"] = row.name;
        item["current"] = row.is_current == 1;
        item["path"] = row.path;
        list.push_back(std::move(item));
    }
    return list;
}

std::vector<std::string> names_of(const std::vector<row_order> &order) {
    std::vector<std::string> names;
    names.reserve(order.size());
    for (const row_order &entry : order) names.emplace_back(entry.row->name);
    return names;
}

// The body of kavel_list_installed_json; the names listed go to names when
// it is not null.
const char *list_installed_json(std::vector<std::string> *names) noexcept {
    std::free(s_installed_json_buf);
    s_installed_json_buf = nullptr;

    char current_name[k_result_buf_size];
    std::snprintf(current_name, sizeof current_name, "%s", read_current_version());
    path_buf versions_dir;
    storage_entry_path(versions_dir, "versions");

    // Running out of memory gives the constant list; this operation never
    // reports through the last error.
    char *text = nullptr;
    try {
        const std::vector<InstalledEntry> rows = gather_rows(versions_dir, current_name);
        const std::vector<row_order> order = newest_first(rows);
        if (names) *names = names_of(order);
        text = json_to_heap_text(rows_to_document(order));
    } catch (...) {
        text = nullptr;
    }
    if (!text) {
        if (names) names->clear();
        return k_empty_list;
    }
    s_installed_json_buf = text;
    return s_installed_json_buf;
}

}  // namespace

std::vector<std::string> installed_version_names() {
    path_buf versions_dir;
    storage_entry_path(versions_dir, "versions");
    return names_of(newest_first(gather_rows(versions_dir, "")));
}

std::vector<std::string> relist_installed_versions() {
    // Only names the written list holds: when memory stops the writer, the
    // list is "[]" and so are the names.
    std::vector<std::string> names;
    list_installed_json(&names);
    return names;
}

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
        return list_installed_json(nullptr);
    });
}
