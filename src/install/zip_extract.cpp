#include "install/zip_extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/c_handles.h"
#include "core/fs.h"
#include "core/state.h"
#include "install/entry_name.h"
#include "install/entry_reader.h"
#include "install/zip_api.h"

namespace kavel {
namespace {

constexpr std::uint32_t k_dos_directory_attribute = 0x10;
constexpr mode_t k_new_file_mode = 0666;  // reduced by the umask, as fopen does
constexpr mode_t k_executable_mode = 0755;
constexpr std::size_t k_destination_dir_max = 1000;  // the "%.1000s" below

// The directories of the last parent path used, each opened from the one
// before it without following links, so that a symbolic link inside the tree
// cannot carry a write outside it. Consecutive entries mostly share their
// parent, which then costs no system call; a sibling costs one or two.
class directory_chain {
   public:
    explicit directory_chain(int root) noexcept : root_(root) {}

    // The directory at path ("/"-separated, relative to the root), created
    // where missing; -1 when a component cannot be created or opened.
    int open(std::string_view path) {
        std::vector<std::string_view> wanted;
        for (std::size_t start = 0; start < path.size();) {
            std::size_t end = std::min(path.find('/', start), path.size());
            const std::string_view name = path.substr(start, end - start);
            if (name == "..") return -1;
            if (!name.empty() && name != ".") wanted.push_back(name);
            start = end + 1;
        }
        std::size_t common = 0;
        while (common < wanted.size() && common < names_.size() && names_[common] == wanted[common])
            ++common;
        names_.resize(common);
        fds_.resize(common);
        for (std::size_t i = common; i < wanted.size(); ++i) {
            std::string name(wanted[i]);
            unique_fd fd{open_or_create(i == 0 ? root_ : fds_[i - 1].get(), name.c_str())};
            if (fd.get() < 0) return -1;
            names_.push_back(std::move(name));
            fds_.push_back(std::move(fd));
        }
        return fds_.empty() ? root_ : fds_.back().get();
    }

   private:
    static int open_or_create(int parent, const char *name) noexcept {
        if (parent < 0) return -1;
        constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int fd = ::openat(parent, name, flags);
        // EEXIST: another process made it between the two calls.
        if (fd < 0 && errno == ENOENT &&
            (::mkdirat(parent, name, k_dir_mode) == 0 || errno == EEXIST))
            fd = ::openat(parent, name, flags);
        return fd;
    }

    int root_;
    std::vector<std::string> names_;
    std::vector<unique_fd> fds_;
};

zip_archive open_archive(const zip_api &zip, const char *path) noexcept {
    // Some libzip releases take an empty file for an archive without
    // entries; it is no ZIP archive.
    struct stat status;
    if (::stat(path, &status) != 0 || status.st_size == 0) return zip_archive{nullptr, {&zip}};
    int error = 0;
    return zip_archive{zip.open(path, ZIP_RDONLY, &error), {&zip}};
}

// A name ending in "/", or the DOS directory attribute whatever system made
// the entry.
bool is_directory_entry(const zip_api &zip, zip_t *archive, zip_uint64_t index,
                        std::string_view raw_name) noexcept {
    if (!raw_name.empty() && raw_name.back() == '/') return true;
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    return zip.file_get_external_attributes(archive, index, 0, &system, &attributes) == 0 &&
           (attributes & k_dos_directory_attribute) != 0;
}

class extractor {
   public:
    extractor(const zip_api &zip, zip_t *archive, int root, std::uint64_t max_total_bytes)
        : data_(zip, deflate_api_get(), archive), dirs_(root), budget_(max_total_bytes) {}

    void make_directory(std::string_view relative) { dirs_.open(relative); }

    // Streams one file entry into relative beneath the root. The symbolic
    // link kind in the entry's Unix mode is deliberately not looked at: a
    // link entry becomes a regular file holding its target. false with
    // failed_errno the reason of the system call that failed, or 0 when the
    // entry's data is at fault (damaged, beyond the budget).
    bool extract_file(zip_uint64_t index, const zip_stat_t &stat, std::string_view relative,
                      bool executable) {
        failed_errno = 0;
        const std::size_t slash = relative.rfind('/');
        const std::string leaf(slash == std::string_view::npos ? relative
                                                               : relative.substr(slash + 1));
        if (leaf == "..") return false;
        errno = 0;
        const int parent = dirs_.open(slash == std::string_view::npos ? std::string_view{}
                                                                      : relative.substr(0, slash));
        if (parent < 0) return failed_with(errno);
        if (data_.open(index, stat) == entry_open_result::failed) return false;
        unique_fd out{::openat(parent, leaf.c_str(),
                               O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                               k_new_file_mode)};
        if (out.get() < 0) return failed_with(errno);
        // Damaged data and an exhausted budget set no errno.
        errno = 0;
        if (!data_.write_to(out.get(), budget_)) return failed_with(errno);
        if (stat.valid & ZIP_STAT_MTIME) {
            const timespec times[2] = {{stat.mtime, 0}, {stat.mtime, 0}};
            ::futimens(out.get(), times);
        }
        if (executable) ::fchmod(out.get(), k_executable_mode);
        return ::close(out.release()) == 0 || failed_with(errno);
    }

    int failed_errno = 0;

   private:
    bool failed_with(int error) noexcept {
        failed_errno = error;
        return false;
    }

    entry_reader data_;
    directory_chain dirs_;
    std::uint64_t budget_;
};

// "Failed to extract: %s": a file system failure with the system's reason,
// or damaged data in the archive.
void set_extract_error(const char *destination, int failed_errno) {
    set_error(failed_errno != 0 ? error_category::file_system : error_category::archive,
              "Failed to extract: %s", destination);
    set_error_cause_from_errno(failed_errno);
}

}  // namespace

extract_result extract_archive(const char *archive_path, const char *dest_dir,
                               ProgressCallback callback, void *user_data,
                               std::uint64_t max_total_bytes) {
    return extract_archive_with(zip_library_get(), archive_path, dest_dir, dest_dir,
                                progress_reporter(callback, user_data), max_total_bytes);
}

extract_result extract_archive_into(const char *archive_path, const char *dest_dir,
                                    const char *unpack_dir, const progress_reporter &progress,
                                    std::uint64_t max_total_bytes) {
    return extract_archive_with(zip_library_get(), archive_path, dest_dir, unpack_dir, progress,
                                max_total_bytes);
}

extract_result extract_archive_with(const zip_library &library, const char *archive_path,
                                    const char *dest_dir, const char *unpack_dir,
                                    ProgressCallback callback, void *user_data,
                                    std::uint64_t max_total_bytes) {
    return extract_archive_with(library, archive_path, dest_dir, unpack_dir,
                                progress_reporter(callback, user_data), max_total_bytes);
}

extract_result extract_archive_with(const zip_library &library, const char *archive_path,
                                    const char *dest_dir, const char *unpack_dir,
                                    const progress_reporter &progress,
                                    std::uint64_t max_total_bytes) {
    if (!library.api) {
        // Said as it is: the archive itself may well be sound.
        set_error(error_category::missing_library, "cannot load libzip: %s",
                  library.failure.c_str());
        set_error_cause(library.failure.c_str());
        return extract_result::open_failed;
    }
    const zip_api *zip = &*library.api;
    const zip_archive archive = open_archive(*zip, archive_path);
    if (!archive) {
        // The documented wording, which hosts match on, though the reader is
        // libzip.
        set_error(error_category::archive, "miniz failed to open zip archive: %s", archive_path);
        return extract_result::open_failed;
    }
    // A root that cannot be opened makes every file entry fail to extract.
    const unique_fd root{::open(unpack_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    extractor unpack(*zip, archive.get(), root.get(), max_total_bytes);
    const std::size_t prefix = std::min(std::strlen(dest_dir), k_destination_dir_max) + 1;

    const zip_int64_t count = zip->get_num_entries(archive.get(), 0);
    for (zip_int64_t position = 0; position < count; ++position) {
        const auto index = static_cast<zip_uint64_t>(position);
        zip_stat_t stat;
        zip->stat_init(&stat);
        if (zip->stat_index(archive.get(), index, ZIP_FL_ENC_RAW, &stat) != 0 ||
            !(stat.valid & ZIP_STAT_NAME))
            continue;
        const std::string name = sanitize_entry_name(stat.name);
        if (name.empty()) continue;

        char destination[k_long_path_size];
        const int length = std::snprintf(destination, sizeof destination, "%.1000s%c%s", dest_dir,
                                         k_separator, name.c_str());
        // A name cut short would be written as another file.
        if (length < 0 || static_cast<std::size_t>(length) >= sizeof destination) {
            set_extract_error(destination, ENAMETOOLONG);
            return extract_result::entry_failed;
        }
        const std::string_view composed = destination;
        const std::string_view relative = composed.substr(std::min(prefix, composed.size()));

        if (is_directory_entry(*zip, archive.get(), index, stat.name)) {
            unpack.make_directory(relative);  // a failure shows at the next file inside
        } else if (!unpack.extract_file(index, stat, relative,
                                        composed.find("python") != std::string_view::npos)) {
            set_extract_error(destination, unpack.failed_errno);
            return extract_result::entry_failed;
        }
        if (!progress.report(KAVEL_PHASE_UNPACK, static_cast<std::uint64_t>(position + 1),
                             static_cast<std::uint64_t>(count)))
            return extract_result::cancelled;
    }
    return extract_result::ok;
}

}  // namespace kavel
