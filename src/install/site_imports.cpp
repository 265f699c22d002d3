#include "install/site_imports.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "core/c_handles.h"
#include "core/export_guard.h"
#include "core/fs.h"
#include "core/replacement_file.h"
#include "core/requested_version.h"
#include "core/state.h"
#include "core/version.h"
#include "kavel.h"

namespace kavel {
namespace {

constexpr std::string_view k_path_file_suffix = "._pth";
constexpr std::size_t k_read_chunk_size = 64 * 1024;
constexpr int k_max_link_hops = 40;  // as the kernel allows when it resolves a path

bool is_space(char c) noexcept {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// The first entry the listing yields whose name ends in "._pth" (a name of
// just "._pth" does not count); otherwise the name the interpreter of this
// version would look for, such as python312._pth.
void find_path_file(char (&out)[k_long_path_size], const char *version_dir, const char *name) {
    if (const dir_stream dir{::opendir(version_dir)}) {
        while (const dirent *entry = ::readdir(dir.get())) {
            const std::string_view entry_name = entry->d_name;
            if (entry_name.size() > k_path_file_suffix.size() &&
                entry_name.ends_with(k_path_file_suffix)) {
                std::snprintf(out, sizeof out, "%.1000s/%s", version_dir, entry->d_name);
                return;
            }
        }
    }
    ParsedVersion parsed;
    parse_semver(name, &parsed);
    std::snprintf(out, sizeof out, "%.1000s%cpython%ld%ld._pth", version_dir, k_separator,
                  static_cast<long>(parsed.major), static_cast<long>(parsed.minor));
}

// The whole file as bytes. A missing file reads as empty; false when it
// exists but cannot be read in full.
bool read_path_file(const char *path, std::string &text) {
    const file_handle file{std::fopen(path, "rb")};
    if (!file) return errno == ENOENT;
    char chunk[k_read_chunk_size];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) text.append(chunk, got);
    return std::ferror(file.get()) == 0;
}

// The file a symbolic link at path finally names, as an open for writing
// would reach it; path itself when it is no link. false for a loop.
bool final_target(const char *path, std::string &target) {
    target = path;
    for (int hop = 0; hop < k_max_link_hops; ++hop) {
        char text[k_long_path_size];
        const ssize_t length = ::readlink(target.c_str(), text, sizeof text);
        if (length < 0) return errno == EINVAL || errno == ENOENT;  // no link, or nothing there
        if (static_cast<std::size_t>(length) >= sizeof text) return false;
        const std::string_view next(text, static_cast<std::size_t>(length));
        if (next.starts_with('/')) {
            target = next;
        } else {
            const std::size_t slash = target.rfind('/');
            target = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) +
                     std::string(next);
        }
    }
    return false;
}

// The text replaces the path file by rename from a uniquely named sibling,
// so concurrent writers never see each other's temporary file and a failed
// write (a full disk) never leaves the file cut short. The file keeps its
// permission bits; one we may not write, or one beside which no temporary
// file can be made, stays as it is. A link keeps pointing at the file it
// names, which is the one replaced.
bool write_path_file(const char *path, const std::string &text, durability mode) {
    std::string target;
    if (!final_target(path, target)) return false;
    if (::access(target.c_str(), F_OK) == 0 &&
        ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        return false;
    replacement_file file{target, mode, permissions::kept};
    if (!file.open()) return false;
    return std::fwrite(text.data(), 1, text.size(), file.stream()) == text.size() && file.commit();
}

}  // namespace

void activate_import_site_line(std::string &text) {
    std::size_t at = text.find("#import site");
    if (at == std::string::npos) at = text.find("# import site");
    if (at != std::string::npos) {
        // The "#" and the white space after it go, then all white space at
        // the very end; nothing before the "#" changes.
        std::size_t rest = at + 1;
        while (rest < text.size() && is_space(text[rest])) ++rest;
        text.erase(at, rest - at);
        std::size_t end = text.size();
        while (end > at && is_space(text[end - 1])) --end;
        text.resize(end);
        return;
    }
    if (text.find("import site") != std::string::npos) return;
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += "import site\n";
}

int enable_site_imports(const char *version) {
    char name[k_version_name_size];
    if (!normalize_requested_version(version, name)) return -1;
    path_buf version_dir;
    version_dir_path(version_dir, name);
    if (!is_version_component(name)) {
        set_error(error_category::not_installed, "Version directory not found: %s", version_dir);
        return -1;
    }
    return enable_site_imports_in(version_dir, name);
}

int enable_site_imports_in(const char *version_dir, const char *name, durability mode,
                           const char *named_dir) {
    if (!named_dir) named_dir = version_dir;
    if (!is_directory(version_dir)) {
        set_error(error_category::not_installed, "Version directory not found: %s", named_dir);
        return -1;
    }

    char scripts_dir[k_long_path_size];
    std::snprintf(scripts_dir, sizeof scripts_dir, "%.1000s%cScripts", version_dir, k_separator);
    mkdir_p(scripts_dir);

    char path_file[k_long_path_size];
    find_path_file(path_file, version_dir, name);
    // The path file as the user finds it: the same name beneath named_dir.
    char named_path_file[k_long_path_size];
    std::snprintf(named_path_file, sizeof named_path_file, "%.1000s%s", named_dir,
                  path_file + std::min(std::strlen(version_dir), std::strlen(path_file)));
    std::string text;
    if (!read_path_file(path_file, text)) {
        const int error = errno;
        set_error(error_category::file_system, "Failed to read %s", named_path_file);
        set_error_cause_from_errno(error);
        return -1;
    }
    activate_import_site_line(text);
    if (!write_path_file(path_file, text, mode)) {
        const int error = errno;
        set_error(error_category::file_system, "Failed to write to %s", named_path_file);
        set_error_cause_from_errno(error);
        return -1;
    }
    return 0;
}

}  // namespace kavel

extern "C" int kavel_enable_pip(const char *version) noexcept {
    return kavel::guarded(-1, [&] {
        if (!kavel::ensure_initialized()) return -1;
        return kavel::enable_site_imports(version);
    });
}
