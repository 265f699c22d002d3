#include "core/replacement_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "core/c_handles.h"

namespace kavel {

namespace {

// Another process (or a crashed one with the same pid) may hold a name.
constexpr int k_name_attempts = 100;
unsigned s_next_suffix;

constexpr std::string_view k_part_marker = ".part-";

// The pid of "<pid>-<n>", or 0 when name_rest is not of that form.
pid_t pid_of_suffix(std::string_view name_rest) {
    const std::size_t dash = name_rest.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash + 1 == name_rest.size()) return 0;
    for (std::size_t i = 0; i < name_rest.size(); ++i)
        if (i != dash && (name_rest[i] < '0' || name_rest[i] > '9')) return 0;
    const long long pid = std::strtoll(std::string(name_rest.substr(0, dash)).c_str(), nullptr, 10);
    return pid > 0 && pid == static_cast<pid_t>(pid) ? static_cast<pid_t>(pid) : 0;
}

// kill(pid, 0) fails with ESRCH only when no such process exists; one of
// another user (EPERM) still runs.
bool process_is_gone(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Temporary files of this destination whose writer no longer runs: an
// interrupted or killed transfer leaves them, and nothing else would remove
// them.
void remove_abandoned_temporaries(const std::string &destination) {
    const std::size_t slash = destination.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : destination.substr(0, slash + 1);
    const std::string prefix =
        (slash == std::string::npos ? destination : destination.substr(slash + 1)) +
        std::string(k_part_marker);
    const dir_stream stream(::opendir(dir.c_str()));
    if (!stream) return;
    while (const dirent *entry = ::readdir(stream.get())) {
        const std::string_view name = entry->d_name;
        if (!name.starts_with(prefix)) continue;
        const pid_t pid = pid_of_suffix(name.substr(prefix.size()));
        if (pid != 0 && process_is_gone(pid)) ::unlinkat(dirfd(stream.get()), entry->d_name, 0);
    }
}

bool is_directory_at(const std::string &path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

replacement_file::replacement_file(std::string destination, durability mode, permissions bits)
    : destination_(std::move(destination)), mode_(mode), bits_(bits) {}

replacement_file::~replacement_file() {
    discard();
}

bool replacement_file::open() noexcept {
    try {
        remove_abandoned_temporaries(destination_);
        if (is_directory_at(destination_)) return false;
        for (int attempt = 0; attempt < k_name_attempts; ++attempt) {
            std::string name = destination_ + std::string(k_part_marker) +
                               std::to_string(getpid()) + "-" + std::to_string(s_next_suffix++);
            const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0) {
                if (errno == EEXIST) continue;
                return false;
            }
            temporary_ = std::move(name);
            exists_ = true;
            struct stat replaced;
            if (bits_ == permissions::kept && ::stat(destination_.c_str(), &replaced) == 0 &&
                ::fchmod(fd, replaced.st_mode & 07777) != 0) {
                ::close(fd);
                discard();
                return false;
            }
            stream_ = fdopen(fd, "wb");
            if (!stream_) {
                ::close(fd);
                discard();
                return false;
            }
            return true;
        }
    } catch (...) {
    }
    return false;
}

bool replacement_file::close() noexcept {
    if (!stream_) return written_;
    bool ok =
        std::fflush(stream_) == 0 && (mode_ == durability::flushed || fsync(fileno(stream_)) == 0);
    ok = std::fclose(stream_) == 0 && ok;
    stream_ = nullptr;
    written_ = ok;
    return ok;
}

bool replacement_file::commit() noexcept {
    const bool ok =
        close() && exists_ && std::rename(temporary_.c_str(), destination_.c_str()) == 0;
    if (ok) exists_ = false;
    discard();
    return ok;
}

void replacement_file::discard() noexcept {
    if (stream_) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    if (exists_) {
        ::unlink(temporary_.c_str());
        exists_ = false;
    }
}

}  // namespace kavel
