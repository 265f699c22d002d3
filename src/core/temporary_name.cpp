#include "core/temporary_name.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <utility>

#include "core/fs.h"

namespace kavel {
namespace {

// Another process (of this PID namespace or another) may hold a name.
constexpr int k_name_attempts = 100;
constexpr mode_t k_file_mode = 0666;  // less the umask, as fopen creates files
unsigned s_next_counter;

template <class Number>
bool is_number(std::string_view text, Number &value) noexcept {
    const char *end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    return !text.empty() && error == std::errc{} && stop == end;
}

// Whether this process now holds the entry it made at path: false when a
// remover claimed it before the lock came (and has removed it), or, for a
// directory, when another process that made the same name holds it.
bool holds_entry(int fd, const std::string &path, temporary_kind kind) noexcept {
    const int operation = kind == temporary_kind::file ? LOCK_SH : LOCK_EX | LOCK_NB;
    int locked;
    while ((locked = ::flock(fd, operation)) != 0 && errno == EINTR) {
    }
    // A file system without flock leaves the entry unheld, and lets no
    // remover claim it either.
    if (locked != 0 && errno == EWOULDBLOCK) return false;
    struct stat opened, named;
    return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

}  // namespace

bool temporary_entry::create(const std::string &dir, std::string_view base, temporary_kind kind) {
    release();
    const std::string prefix = dir + "/" + std::string(base) + std::string(k_temporary_marker) +
                               std::to_string(::getpid());
    for (int attempt = 0; attempt < k_name_attempts; ++attempt) {
        std::string path = prefix + "-" + std::to_string(s_next_counter++);
        unique_fd fd;
        if (kind == temporary_kind::file) {
            fd.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, k_file_mode));
            if (fd.get() < 0 && errno == EEXIST) continue;
        } else {
            if (::mkdir(path.c_str(), k_dir_mode) != 0) {
                if (errno == EEXIST) continue;
                return false;
            }
            // mkdir gives no descriptor: a remover may have claimed and
            // removed the directory before it is opened.
            fd.reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (fd.get() < 0 && errno == ENOENT) continue;
        }
        if (fd.get() < 0) return false;
        if (!holds_entry(fd.get(), path, kind)) continue;
        path_ = std::move(path);
        fd_ = std::move(fd);
        return true;
    }
    errno = EEXIST;
    return false;
}

void temporary_entry::release() noexcept {
    fd_.reset();
    path_.clear();
}

std::string_view temporary_base(std::string_view name) noexcept {
    const std::size_t marker = name.rfind(k_temporary_marker);
    if (marker == std::string_view::npos || marker == 0) return {};
    const std::string_view suffix = name.substr(marker + k_temporary_marker.size());
    const std::size_t dash = suffix.find('-');
    pid_t pid = 0;
    unsigned counter = 0;
    if (dash == std::string_view::npos || !is_number(suffix.substr(0, dash), pid) || pid <= 0 ||
        !is_number(suffix.substr(dash + 1), counter))
        return {};
    return name.substr(0, marker);
}

std::optional<claimed_entry> claim_left_over(const std::string &path) noexcept {
    std::optional<claimed_entry> entry = claim_unused(path);
    if (entry && S_ISREG(entry->status.st_mode) &&
        std::time(nullptr) - entry->status.st_mtime < k_settle_seconds) {
        errno = EWOULDBLOCK;
        return std::nullopt;
    }
    return entry;
}

void remove_abandoned_temporaries(const std::string &dir, std::string_view base) noexcept {
    try {
        const dir_stream stream{::opendir(dir.c_str())};
        if (!stream) return;
        while (const dirent *entry = ::readdir(stream.get())) {
            const std::string_view entry_base = temporary_base(entry->d_name);
            if (entry_base.empty() || (!base.empty() && entry_base != base)) continue;
            const std::string path = dir + "/" + entry->d_name;
            if (const auto claimed = claim_left_over(path)) remove_claimed(path, *claimed);
        }
    } catch (...) {
        // Out of memory: the leftovers wait for a later call.
    }
}

}  // namespace kavel
