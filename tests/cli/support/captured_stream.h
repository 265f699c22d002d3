// A stream whose output a test reads back as one text: what the command's
// helpers write to a FILE.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kavel::test {

class captured_stream {
   public:
    captured_stream() : stream_(::open_memstream(&buf_, &size_)) {}
    ~captured_stream() {
        if (stream_) std::fclose(stream_);
        std::free(buf_);
    }
    captured_stream(const captured_stream &) = delete;
    captured_stream &operator=(const captured_stream &) = delete;
    std::FILE *get() const { return stream_; }
    // Everything written so far.
    std::string text() {
        std::fflush(stream_);
        return std::string(buf_, size_);
    }

   private:
    char *buf_ = nullptr;
    std::size_t size_ = 0;
    std::FILE *stream_;
};

}  // namespace kavel::test
