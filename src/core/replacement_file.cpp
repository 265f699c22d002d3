#include "replacement_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

namespace kavel {

namespace {

// Another process (or a crashed one with the same pid) may hold a name.
constexpr int k_name_attempts = 100;
unsigned s_next_suffix;

}  // namespace

replacement_file::replacement_file(std::string destination, durability mode)
    : destination_(std::move(destination)), mode_(mode) {}

replacement_file::~replacement_file() {
    discard();
}

bool replacement_file::open() noexcept {
    try {
        for (int attempt = 0; attempt < k_name_attempts; ++attempt) {
            std::string name = destination_ + ".part-" + std::to_string(getpid()) + "-" +
                               std::to_string(s_next_suffix++);
            const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0) {
                if (errno == EEXIST) continue;
                return false;
            }
            temporary_ = std::move(name);
            exists_ = true;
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
    bool ok = std::fflush(stream_) == 0 &&
              (mode_ == durability::flushed || fsync(fileno(stream_)) == 0);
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
