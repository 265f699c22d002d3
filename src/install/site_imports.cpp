#include "site_imports.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <string_view>
#include <utility>

#include "c_handles.h"
#include "export_guard.h"
#include "fs.h"
#include "kavel.h"
#include "requested_version.h"
#include "state.h"
#include "version.h"

namespace kavel {
namespace {

constexpr std::string_view k_path_file_suffix = "._pth";
constexpr std::size_t k_read_chunk_size = 64 * 1024;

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

bool write_text(std::FILE *file, const std::string &text, bool sync) {
    return std::fwrite(text.data(), 1, text.size(), file) == text.size() &&
           std::fflush(file) == 0 && (!sync || ::fsync(::fileno(file)) == 0);
}

bool close_file(file_handle file) {
    return std::fclose(file.release()) == 0;
}

// The text goes to a sibling file that is renamed over the path file, so a
// failed write never leaves the user's file cut short. The file keeps its
// permission bits, and one we may not write stays as it is. Only where no
// sibling can be created (a directory we may not write) is the file
// rewritten in place.
bool write_path_file(const char *path, const std::string &text) {
    struct stat existing;
    const bool exists = ::stat(path, &existing) == 0;
    if (exists && ::faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0) return false;

    const std::string temp = std::string(path) + ".kavel-tmp";  // never ends in "._pth"
    ::unlink(temp.c_str());  // left over from an interrupted call
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        file_handle in_place{std::fopen(path, "wb")};
        if (!in_place) return false;
        const bool written = write_text(in_place.get(), text, false);
        return close_file(std::move(in_place)) && written;
    }
    if (exists) ::fchmod(fd, existing.st_mode & 07777);
    file_handle file{::fdopen(fd, "wb")};
    if (!file) {
        ::close(fd);
        ::unlink(temp.c_str());
        return false;
    }
    const bool written = write_text(file.get(), text, true);
    if (close_file(std::move(file)) && written && ::rename(temp.c_str(), path) == 0) return true;
    ::unlink(temp.c_str());
    return false;
}

}  // namespace

void enable_import_site(std::string &text) {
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
    if (!is_version_component(name) || !is_directory(version_dir)) {
        set_error("Version directory not found: %s", version_dir);
        return -1;
    }

    char scripts_dir[k_long_path_size];
    std::snprintf(scripts_dir, sizeof scripts_dir, "%.1000s%cScripts", version_dir, k_separator);
    mkdir_p(scripts_dir);

    char path_file[k_long_path_size];
    find_path_file(path_file, version_dir, name);
    std::string text;
    if (!read_path_file(path_file, text)) {
        set_error("Failed to read %s", path_file);
        return -1;
    }
    enable_import_site(text);
    if (!write_path_file(path_file, text)) {
        set_error("Failed to write to %s", path_file);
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
