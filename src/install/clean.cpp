#include "install/clean.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/release_cache.h"
#include "core/c_handles.h"
#include "core/export_guard.h"
#include "core/file_use.h"
#include "core/fs.h"
#include "core/json_text.h"
#include "core/state.h"
#include "core/temporary_name.h"
#include "install/archive_digest.h"
#include "install/staging.h"

namespace kavel {
namespace {

constexpr std::string_view k_archive_prefix = "python-";
constexpr std::string_view k_archive_suffix = "-embed-amd64.zip";

// The version of a kept archive's file name, or "" for any other name.
std::string_view archive_version(std::string_view name) {
    if (!name.starts_with(k_archive_prefix) || !name.ends_with(k_archive_suffix) ||
        name.size() <= k_archive_prefix.size() + k_archive_suffix.size())
        return {};
    name.remove_prefix(k_archive_prefix.size());
    name.remove_suffix(k_archive_suffix.size());
    return name;
}

// The name of the archive that a bundle or digest record named name is
// kept beside; "" for any other name.
std::string companion_archive(std::string_view name) {
    for (std::string_view suffix : k_archive_companion_suffixes)
        if (name.ends_with(suffix) &&
            !archive_version(name.substr(0, name.size() - suffix.size())).empty())
            return std::string(name.substr(0, name.size() - suffix.size()));
    return "";
}

enum download_group { kept_archive, archive_companion, other_file };

download_group group_of(std::string_view name) {
    if (!archive_version(name).empty()) return kept_archive;
    if (!companion_archive(name).empty()) return archive_companion;
    return other_file;
}

bool is_installed(std::string_view version) {
    const std::string name(version);
    path_buf version_dir;
    version_dir_path(version_dir, name.c_str());
    return is_version_component(name.c_str()) && is_directory(version_dir);
}

// The files a release-list refresh writes: the release index download and
// the release caches, the official site's and each mirror's.
bool is_release_list_file(std::string_view name) {
    return name == k_release_download_name || name == k_release_cache_name ||
           (name.starts_with(k_mirror_cache_prefix) && name.ends_with(k_mirror_cache_suffix));
}

// The sizes of the regular files beneath a directory, links not followed.
unsigned long long tree_bytes(const std::string &dir) {
    namespace fs = std::filesystem;
    std::error_code error;
    unsigned long long bytes = 0;
    for (auto it = fs::recursive_directory_iterator(dir, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        std::error_code file_error;
        if (!fs::is_regular_file(it->symlink_status(file_error))) continue;
        const std::uintmax_t size = it->file_size(file_error);
        if (!file_error) bytes += size;
    }
    return bytes;
}

using claim_rule = std::optional<claimed_entry> (*)(const std::string &) noexcept;

class storage_clean {
   public:
    explicit storage_clean(bool all_archives) : all_archives_(all_archives) {}

    // false, with errno, when the downloads directory cannot be read.
    bool clean_downloads(const std::string &dir) {
        std::vector<std::string> names;
        if (!list(dir, false, names)) return false;
        // Archives before their bundles and records, so that these go with
        // an archive that was seen to first; then the rest.
        std::stable_sort(
            names.begin(), names.end(),
            [](const std::string &a, const std::string &b) { return group_of(a) < group_of(b); });
        for (const std::string &name : names) {
            const std::string path = dir + "/" + name;
            switch (group_of(name)) {
                case kept_archive:
                    if (all_archives_ || !is_installed(archive_version(name)))
                        remove(path, &claim_unused);
                    break;
                case archive_companion:
                    if (!is_regular_file((dir + "/" + companion_archive(name)).c_str()))
                        remove(path, &claim_unused);
                    break;
                case other_file:  // what a download left, unless one still writes it
                    remove(path, &claim_left_over);
                    break;
            }
        }
        return true;
    }

    // The temporary entries in dir whose base wanted accepts; a dir that
    // cannot be read is reported, one that is not there is fine.
    void clean_temporaries(const std::string &dir,
                           const std::function<bool(std::string_view)> &wanted) {
        std::vector<std::string> names;
        if (!list(dir, true, names)) {
            if (errno != ENOENT) note_failure(dir, errno);
            return;
        }
        for (const std::string &name : names)
            if (const std::string_view base = temporary_base(name); !base.empty() && wanted(base))
                remove(dir + "/" + name, &claim_left_over);
    }

    void clean_left_over(const std::string &path) {
        struct stat status;
        if (::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode))
            remove(path, &claim_left_over);
    }

    // Written by hand: a path need not be UTF-8, and its stray bytes are
    // escaped as the installed list escapes them.
    std::string report() const {
        return "{\"removed\":[" + removed_ + "],\"failed\":[" + failed_ +
               "],\"bytes_freed\":" + std::to_string(freed_) + "}";
    }

   private:
    // The names of the regular files in dir (and of its directories, with
    // directories), sorted; links and special files are nobody's leftovers.
    static bool list(const std::string &dir, bool directories, std::vector<std::string> &names) {
        const dir_stream stream{::opendir(dir.c_str())};
        if (!stream) return false;
        while (const dirent *entry = ::readdir(stream.get())) {
            const std::string_view name = entry->d_name;
            struct stat status;
            if (name == "." || name == ".." ||
                ::fstatat(dirfd(stream.get()), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (S_ISREG(status.st_mode) || (directories && S_ISDIR(status.st_mode)))
                names.emplace_back(name);
        }
        std::sort(names.begin(), names.end());
        return true;
    }

    void remove(const std::string &path, claim_rule claim) {
        const std::optional<claimed_entry> claimed = claim(path);
        if (!claimed) {
            if (!is_left_alone(errno)) note_failure(path, errno);
            return;
        }
        const unsigned long long bytes =
            S_ISDIR(claimed->status.st_mode)
                ? tree_bytes(path)
                : static_cast<unsigned long long>(claimed->status.st_size);
        if (const int error = remove_claimed(path, *claimed); error != 0) {
            if (error != ENOENT) note_failure(path, error);  // ENOENT: gone meanwhile
            return;
        }
        append_record(removed_, path, "bytes", std::to_string(bytes));
        freed_ += bytes;
    }

    void note_failure(const std::string &path, int error) {
        std::string reason;
        append_json_string_of_bytes(reason, std::strerror(error));
        append_record(failed_, path, "reason", reason);
    }

    // {"path":...,"<name>":<value>} after the records already in list.
    static void append_record(std::string &list, const std::string &path, const char *name,
                              const std::string &value) {
        if (!list.empty()) list += ',';
        list += "{\"path\":";
        append_json_string_of_bytes(list, path);
        list += ",\"";
        list += name;
        list += "\":";
        list += value;
        list += '}';
    }

    bool all_archives_;
    std::string removed_;
    std::string failed_;
    unsigned long long freed_ = 0;
};

}  // namespace

const char *clean_storage_json(int flags) {
    std::free(s_clean_json_buf);
    s_clean_json_buf = nullptr;

    path_buf downloads;
    storage_entry_path(downloads, "downloads");
    storage_clean clean{(flags & KAVEL_CLEAN_ALL_ARCHIVES) != 0};
    if (!clean.clean_downloads(downloads)) {
        const char *reason = std::strerror(errno);
        set_error(error_category::file_system, "Cannot read %s: %s", downloads, reason);
        set_error_cause(reason);
        return "null";
    }
    clean.clean_temporaries(staging_root(), [](std::string_view) { return true; });
    clean.clean_temporaries(s_storage_dir, is_release_list_file);
    path_buf release_download;
    storage_entry_path(release_download, k_release_download_name);
    clean.clean_left_over(release_download);

    s_clean_json_buf = heap_copy(clean.report()).release();
    if (!s_clean_json_buf) {
        set_error(error_category::internal, "Internal error");
        return "null";
    }
    return s_clean_json_buf;
}

}  // namespace kavel

extern "C" const char *kavel_clean_json(int flags) noexcept {
    return kavel::guarded<const char *>("null", [&] {
        if (!kavel::ensure_initialized()) return "null";
        return kavel::clean_storage_json(flags);
    });
}
