#include "core/storage_root.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/export_guard.h"
#include "core/fs.h"
#include "core/state.h"
#include "kavel.h"

namespace kavel {
namespace {

constexpr const char *k_default_root_name = "/.quendrel-kavel";
constexpr const char *k_tree_dirs[] = {"versions", "downloads"};
constexpr std::size_t k_max_root_length = k_storage_dir_size - 1;

std::string working_directory() {
    std::vector<char> buf(k_path_size);
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
        if (errno != ERANGE) return {};
        buf.resize(buf.size() * 2);
    }
    return buf.data();
}

// Drops "." components and empty ones.
std::string tidy(const std::string &absolute) {
    std::string out;
    std::size_t at = 0;
    while (at <= absolute.size()) {
        std::size_t end = absolute.find('/', at);
        if (end == std::string::npos) end = absolute.size();
        const std::string_view part(absolute.data() + at, end - at);
        if (!part.empty() && part != ".") {
            out += '/';
            out += part;
        }
        at = end + 1;
    }
    return out.empty() ? "/" : out;
}

const char *root_variable() noexcept {
    const char *env = std::getenv(k_root_variable);
    return env && env[0] != '\0' ? env : nullptr;
}

// The root as kavel_init chooses it, before any cut.
std::string chosen_root(const char *storage_dir) {
    if (storage_dir && storage_dir[0] != '\0') return storage_dir;
    if (const char *env = root_variable()) return absolute_path(expand_home(env));
    return std::string(home_directory()) + k_default_root_name;
}

// 0 when the existing dir is a directory this process may write and search,
// else the errno value that says why not.
int existing_directory_problem(const std::string &dir) noexcept {
    struct stat status;
    if (::stat(dir.c_str(), &status) != 0) return errno;
    if (!S_ISDIR(status.st_mode)) return ENOTDIR;
    return ::access(dir.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

// Creates dir (with_parents: its missing parents first) or finds it there;
// 0 when it then serves as a directory to write in, else the errno value of
// the step that failed. One mkdir when dir or its parent is there.
int directory_problem(const std::string &dir, bool with_parents) {
    if (::mkdir(dir.c_str(), k_dir_mode) == 0) return 0;
    if (errno == EEXIST) return existing_directory_problem(dir);
    if (errno != ENOENT || !with_parents) return errno;
    for (std::size_t at = dir.find('/', 1); at != std::string::npos; at = dir.find('/', at + 1))
        if (::mkdir(dir.substr(0, at).c_str(), k_dir_mode) != 0 && errno != EEXIST) return errno;
    if (::mkdir(dir.c_str(), k_dir_mode) == 0) return 0;
    return errno == EEXIST ? existing_directory_problem(dir) : errno;
}

void report_root(const char *format_with_reason, const char *root, int error) {
    set_error(error_category::file_system, format_with_reason, root, std::strerror(error));
    set_error_cause(std::strerror(error));
}

int make_tree(const std::string &root) {
    if (const int error = directory_problem(root, true); error != 0) {
        report_root("storage root %s is not a writable directory: %s", root.c_str(), error);
        return -1;
    }
    for (const char *name : k_tree_dirs) {
        if (const int error = directory_problem(root + k_separator + name, false); error != 0) {
            set_error(error_category::file_system, "storage root %s has no usable %s directory: %s",
                      root.c_str(), name, std::strerror(error));
            set_error_cause(std::strerror(error));
            return -1;
        }
    }
    return 0;
}

// A root that does not exist holds nothing, which a reader may list. A
// reader needs no writable directory, so whatever stops it, a file where the
// root or a parent should be included, the root cannot be read.
int check_readable_root(const std::string &root) {
    struct stat status;
    int error = 0;
    if (::stat(root.c_str(), &status) != 0) {
        if (errno == ENOENT) return 0;
        error = errno;
    } else if (!S_ISDIR(status.st_mode)) {
        error = ENOTDIR;
    } else if (::access(root.c_str(), X_OK) != 0) {
        error = errno;
    }
    if (error == 0) return 0;
    report_root("storage root %s cannot be read: %s", root.c_str(), error);
    return -1;
}

}  // namespace

const char *home_directory() noexcept {
    if (const char *home = std::getenv("HOME")) return home;
    if (const passwd *entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return "/tmp";
}

std::string absolute_path(const std::string &path) {
    if (path.starts_with('/')) return tidy(path);
    return tidy(working_directory() + k_separator + path);
}

std::string expand_home(const std::string &path) {
    if (path == "~" || path.starts_with("~/")) return home_directory() + path.substr(1);
    return path;
}

void choose_storage_root(const char *storage_dir) noexcept {
    if (storage_dir && storage_dir[0] != '\0') {
        std::snprintf(s_storage_dir, sizeof s_storage_dir, "%s", storage_dir);
        return;
    }
    const char *env = root_variable();
    if (!env) {
        std::snprintf(s_storage_dir, sizeof s_storage_dir, "%s%s", home_directory(),
                      k_default_root_name);
        return;
    }
    try {
        std::snprintf(s_storage_dir, sizeof s_storage_dir, "%s",
                      absolute_path(expand_home(env)).c_str());
    } catch (...) {
        // No memory for a few hundred bytes: the setting as it stands, which
        // still names the user's root.
        std::snprintf(s_storage_dir, sizeof s_storage_dir, "%s", env);
    }
}

int init_root(const char *storage_dir, int flags) {
    clear_error();
    const std::string root = absolute_path(chosen_root(storage_dir));
    std::snprintf(s_storage_dir, sizeof s_storage_dir, "%s", root.c_str());
    s_initialized = 1;
    if (root.size() > k_max_root_length) {
        set_error(error_category::configuration, "storage root %s is too long: at most %ld bytes",
                  root.c_str(), static_cast<long>(k_max_root_length));
        return -1;
    }
    return (flags & KAVEL_ROOT_READ_ONLY) ? check_readable_root(root) : make_tree(root);
}

}  // namespace kavel

extern "C" int kavel_init_root(const char *storage_dir, int flags) noexcept {
    return kavel::guarded(-1, [&] { return kavel::init_root(storage_dir, flags); });
}
