// Helpers shared by the fuzz targets: a scratch directory per fuzzing process
// and a loud stop when a checked property does not hold. The mirror where
// nothing listens comes from the test support (support/closed_port.h).
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/closed_port.h"
#include "support/env_guard.h"

namespace kavel::fuzz {

// Stops the run so that libFuzzer keeps the input as a crash.
[[noreturn]] inline void violated(const char *property, std::string_view detail = {}) {
    std::fprintf(stderr, "property violated: %s\n%.*s\n", property, static_cast<int>(detail.size()),
                 detail.data());
    std::abort();
}

// A directory under TMPDIR (or /tmp) of this process alone, removed when the
// process exits normally. Parallel fuzzing jobs each get their own.
inline const std::string &scratch_dir() {
    // Never destroyed, so the removal at exit can still read it.
    static const std::string *const path = [] {
        const char *base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/kavel-fuzz-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (!::mkdtemp(buf.data())) violated("mkdtemp works");
        auto *made = new std::string(buf.data());
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(scratch_dir(), ignored);
        });
        return made;
    }();
    return *path;
}

// The environment a target changes, for the whole fuzzing process: the
// mirror where nothing listens stays set from the first input to the last.
inline test::env_guard &process_environment() {
    static test::env_guard environment;
    return environment;
}

inline void write_bytes(const std::string &path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) violated("the scratch file can be written", path);
}

inline bool read_bytes(const std::string &path, std::string &out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Splits fuzz input into pieces: each piece is a little-endian 16-bit length
// and that many bytes; the last piece takes whatever is left.
class input_reader {
   public:
    input_reader(const std::uint8_t *data, std::size_t size)
        : rest_(reinterpret_cast<const char *>(data), size) {}

    bool empty() const { return rest_.empty(); }
    std::uint8_t byte() {
        if (rest_.empty()) return 0;
        const auto value = static_cast<std::uint8_t>(rest_[0]);
        rest_.remove_prefix(1);
        return value;
    }
    std::string_view piece(bool last) {
        if (last) return std::exchange(rest_, {});
        const std::size_t length = byte() | (std::size_t{byte()} << 8);
        const std::string_view taken = rest_.substr(0, length);
        rest_.remove_prefix(taken.size());
        return taken;
    }

   private:
    std::string_view rest_;
};

}  // namespace kavel::fuzz
