#include "fs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "c_handles.h"
#include "state.h"

namespace kavel {
namespace {

bool is_separator(char c) noexcept { return c == '/' || c == '\\'; }

}  // namespace

void mkdir_p(const char *path) noexcept {
    char buf[k_long_path_size];
    std::snprintf(buf, sizeof buf, "%s", path);
    std::size_t length = std::strlen(buf);
    if (length == 0) return;
    if (is_separator(buf[length - 1])) buf[--length] = '\0';
    // The first byte is never a separator here, so "/abs" does not try "".
    for (std::size_t i = 1; i < length; ++i) {
        if (!is_separator(buf[i])) continue;
        const char saved = buf[i];
        buf[i] = '\0';
        ::mkdir(buf, k_dir_mode);
        buf[i] = saved;
    }
    ::mkdir(buf, k_dir_mode);
}

int remove_dir_recursive(const char *path) noexcept {
    {
        dir_stream dir{::opendir(path)};
        if (!dir) return -1;
        while (const dirent *entry = ::readdir(dir.get())) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                continue;
            char child[k_long_path_size];
            const int written = std::snprintf(child, sizeof child, "%s/%s", path, entry->d_name);
            if (written < 0 || static_cast<std::size_t>(written) >= sizeof child) continue;
            struct stat status;
            if (::lstat(child, &status) != 0) continue;
            if (S_ISDIR(status.st_mode))
                remove_dir_recursive(child);
            else
                ::unlink(child);
        }
    }
    return ::rmdir(path) == 0 ? 0 : -1;
}

bool is_directory(const char *path) noexcept {
    struct stat status;
    return ::stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

bool is_regular_file(const char *path) noexcept {
    struct stat status;
    return ::stat(path, &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace kavel
