/*
 * Picks the storage root, makes it absolute and checks that it can hold the tree.
 * chosen_storage_root takes the first source that gives a value and sends it through
 * absolute_path. storage_root_problem then tests the root before its subdirectories and creates a
 * missing directory as it goes, so the check can change the disk.
 */
#include "storage_root.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kavel::cli {
namespace {

std::string working_directory() {
    std::vector<char> buf(4096);
    // ERANGE means the buffer is too small for the path, so it is doubled and tried again; another
    // error gives an empty string.
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
        if (errno != ERANGE) return {};
        buf.resize(buf.size() * 2);
    }
    return buf.data();
}

// Drops "." components and empty ones; ".." stays, since a link before it
// decides where it leads.
std::string tidy(const std::string &absolute) {
    std::string out;
    std::size_t at = 0;
    // The bound includes size() itself, where substr still yields an empty part that is dropped.
    // "/a//./b/" splits into "", "a", "", ".", "b" and "", and comes out as "/a/b".
    while (at <= absolute.size()) {
        std::size_t end = absolute.find('/', at);
        if (end == std::string::npos) end = absolute.size();
        const std::string part = absolute.substr(at, end - at);
        if (!part.empty() && part != ".") out += "/" + part;
        at = end + 1;
    }
    return out.empty() ? "/" : out;
}

std::string directory_problem(const std::string &path) {
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) {
        // Kept because mkdir below overwrites errno.
        const int stat_error = errno;
        // The library could not create it; trying once more gives the reason.
        if (::mkdir(path.c_str(), 0755) == 0) return {};
        // EEXIST after a failed stat means that the name is taken by something stat cannot follow,
        // such as a dangling link, so stat's reason says more. mkdir makes one level only: a
        // missing parent is reported as such.
        return std::strerror(errno == EEXIST ? stat_error : errno);
    }
    if (!S_ISDIR(status.st_mode)) return std::strerror(ENOTDIR);
    // Creating entries in a directory takes both write and search permission.
    if (::access(path.c_str(), W_OK | X_OK) != 0) return std::strerror(errno);
    return {};
}

}  // namespace

std::string default_storage_root() {
    std::string home;
    if (const char *env = std::getenv("HOME")) {
        home = env;
    } else if (const passwd *entry = ::getpwuid(::getuid()); entry && entry->pw_dir) {
        home = entry->pw_dir;
    } else {
        home = "/tmp";
    }
    return home + "/.quendrel-kavel";
}

std::string absolute_path(const std::string &path) {
    if (path.starts_with('/')) return tidy(path);
    return tidy(working_directory() + "/" + path);
}

std::string chosen_storage_root(const std::string &option) {
    if (!option.empty()) return absolute_path(option);
    if (const char *env = std::getenv("KAVEL_ROOT"); env && env[0] != '\0')
        return absolute_path(env);
    return absolute_path(default_storage_root());
}

std::optional<std::string> storage_root_problem(const std::string &root) {
    // Comes first, so that nothing is created under a root that will be refused.
    if (root.size() > k_storage_root_max)
        return "storage root " + root + " is too long: at most " +
               std::to_string(k_storage_root_max) + " bytes";
    if (std::string reason = directory_problem(root); !reason.empty())
        return "storage root " + root + " is not a writable directory: " + reason;
    for (const char *name : {"versions", "downloads"}) {
        const std::string dir = root + "/" + name;
        if (std::string reason = directory_problem(dir); !reason.empty())
            return "storage root " + root + " has no usable " + name + " directory: " + reason;
    }
    return std::nullopt;
}

}  // namespace kavel::cli
