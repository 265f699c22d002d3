// kavel clean [--all]
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string_view>
#include <vector>

#include "commands/commands.h"
#include "open_files.h"
#include "session.h"
#include "terminal_text.h"

namespace kavel::cli {
namespace {

struct close_dir {
    void operator()(DIR *dir) const noexcept { ::closedir(dir); }
};
using dir_stream = std::unique_ptr<DIR, close_dir>;

constexpr std::string_view k_archive_prefix = "python-";
constexpr std::string_view k_archive_suffix = "-embed-amd64.zip";
// The digest recorded beside a verified archive.
constexpr std::string_view k_digest_suffix = ".sha256";
// A temporary file touched this recently may be between its writer's last
// write and its rename: left for a later clean.
constexpr std::time_t k_settled_seconds = 60;
constexpr double k_kib = 1024.0;
constexpr double k_mib = 1048576.0;

// The version of a kept archive's file name, or "" for any other name.
std::string_view archive_version(std::string_view name) {
    if (!name.starts_with(k_archive_prefix) || !name.ends_with(k_archive_suffix) ||
        name.size() <= k_archive_prefix.size() + k_archive_suffix.size())
        return {};
    name.remove_prefix(k_archive_prefix.size());
    name.remove_suffix(k_archive_suffix.size());
    return name;
}

std::string size_text(unsigned long long bytes) {
    char buf[64];
    if (bytes < 1024)
        std::snprintf(buf, sizeof buf, "%llu bytes", bytes);
    else if (bytes < 1048576)
        std::snprintf(buf, sizeof buf, "%.1f KiB", static_cast<double>(bytes) / k_kib);
    else
        std::snprintf(buf, sizeof buf, "%.1f MiB", static_cast<double>(bytes) / k_mib);
    return buf;
}

struct entry {
    std::string name;
    struct stat status;
};

class cleaner {
   public:
    cleaner(const session &storage, bool all)
        : storage_(storage), all_(all), in_use_(files_open_anywhere()) {}

    // false when the downloads directory cannot be read.
    bool run() {
        const std::string dir = storage_.downloads_dir();
        const dir_stream stream(::opendir(dir.c_str()));
        if (!stream) return false;
        std::vector<entry> entries;
        while (const dirent *e = ::readdir(stream.get())) {
            const std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            entry found{std::string(name), {}};
            // Links and directories are nobody's temporary files.
            if (::lstat((dir + "/" + found.name).c_str(), &found.status) == 0 &&
                S_ISREG(found.status.st_mode))
                entries.push_back(std::move(found));
        }
        // Archives before their digests.
        std::stable_partition(entries.begin(), entries.end(), [](const entry &e) {
            return !std::string_view(e.name).ends_with(k_digest_suffix);
        });
        for (const entry &e : entries) consider(e);
        return true;
    }

    unsigned long long freed() const { return freed_; }
    int removed() const { return removed_; }
    int failures() const { return failures_; }

   private:
    void consider(const entry &e) {
        if (const std::string_view version = archive_version(e.name); !version.empty()) {
            if (all_ || !is_directory(storage_.version_dir(version))) remove(e);
            return;
        }
        if (std::string_view archive = e.name; archive.ends_with(k_digest_suffix)) {
            archive.remove_suffix(k_digest_suffix.size());
            if (!archive_version(archive).empty()) {
                // A digest goes with its archive, which was seen to first.
                if (!is_regular_file(storage_.downloads_dir() + "/" + std::string(archive)))
                    remove(e);
                return;
            }
        }
        // Anything else is a leftover of a download, unless it is being written.
        if (std::time(nullptr) - e.status.st_mtime < k_settled_seconds) return;
        remove(e);
    }

    void remove(const entry &e) {
        const file_identity identity{static_cast<unsigned long long>(e.status.st_dev),
                                     static_cast<unsigned long long>(e.status.st_ino)};
        if (in_use_.contains(identity)) return;  // another process reads or writes it
        const std::string path = storage_.downloads_dir() + "/" + e.name;
        if (::unlink(path.c_str()) != 0) {
            note("kavel clean: cannot remove %s: %s\n", path.c_str(), std::strerror(errno));
            ++failures_;
            return;
        }
        const auto bytes = static_cast<unsigned long long>(e.status.st_size);
        std::printf("Removed %s (%s)\n", terminal_text(path).c_str(), size_text(bytes).c_str());
        freed_ += bytes;
        ++removed_;
    }

    const session &storage_;
    bool all_;
    std::set<file_identity> in_use_;
    unsigned long long freed_ = 0;
    int removed_ = 0;
    int failures_ = 0;
};

}  // namespace

int run_clean(const clean_options &options) {
    session storage(options.root);
    if (!storage.usable("clean")) return 1;
    cleaner clean(storage, options.all);
    if (!clean.run())
        return fail("clean",
                    "cannot read " + storage.downloads_dir() + ": " + std::strerror(errno));
    if (clean.removed() == 0)
        std::printf("Nothing to remove\n");
    else
        std::printf("Freed %s\n", size_text(clean.freed()).c_str());
    return clean.failures() == 0 ? 0 : 1;
}

}  // namespace kavel::cli
