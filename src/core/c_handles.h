// Owning wrappers around C handles, released on every way out of a scope.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

namespace kavel {

template <auto Free>
struct c_free {
    void operator()(auto *p) const noexcept {
        if (p) Free(p);
    }
};

using dir_stream = std::unique_ptr<DIR, c_free<closedir>>;
// A FILE that is written gets an explicit, checked fclose; this covers early returns.
using file_handle = std::unique_ptr<std::FILE, c_free<std::fclose>>;
using heap_text = std::unique_ptr<char, c_free<std::free>>;

// text and a final NUL in memory from malloc, as the library hands its
// texts to hosts; empty when memory runs out.
inline heap_text heap_copy(std::string_view text) noexcept {
    heap_text copy{static_cast<char *>(std::malloc(text.size() + 1))};
    if (copy) {
        std::memcpy(copy.get(), text.data(), text.size());
        copy.get()[text.size()] = '\0';
    }
    return copy;
}

// A file descriptor, closed when the owner goes; -1 holds nothing.
class unique_fd {
   public:
    explicit unique_fd(int fd = -1) noexcept : fd_(fd) {}
    unique_fd(unique_fd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    unique_fd &operator=(unique_fd &&other) noexcept {
        reset(std::exchange(other.fd_, -1));
        return *this;
    }
    ~unique_fd() { reset(); }
    int get() const noexcept { return fd_; }
    int release() noexcept { return std::exchange(fd_, -1); }
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

   private:
    int fd_;
};

}  // namespace kavel
