/*
 * Maps an origin to its cache file name, reads such a file into a cache_reading, judges its
 * freshness and replaces it. Callers must check whole before relying on text: each early return in
 * read_cache_file leaves it false, and is_fresh refuses such a reading. For a regular file, found
 * and age are set before the text is read, so they can be reported even when the text was not
 * taken.
 */
#include "catalogue/release_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/c_handles.h"
#include "core/python_site.h"
#include "core/replacement_file.h"
#include "core/sha256.h"

namespace kavel {

std::string release_cache_name(const std::string &origin) {
    if (origin == official_site_origin()) return k_release_cache_name;
    sha256_stream hash;
    hash.update(origin.data(), origin.size());
    return std::string(k_mirror_cache_prefix) +
           sha256_hex(hash.finish()).substr(0, k_mirror_cache_hex_digits) + k_mirror_cache_suffix;
}

cache_reading read_cache_file(const char *cache_path) {
    cache_reading reading;
    const unique_fd fd{::open(cache_path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    struct stat status;
    if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return reading;
    reading.found = true;
    reading.age = std::time(nullptr) - status.st_mtime;
    // An age of -2 becomes 0, while -3 stays negative, which is_fresh refuses for the built-in
    // list and accepts for any other.
    if (reading.age < 0 && reading.age >= -k_clock_skew_seconds) reading.age = 0;
    if (status.st_size > k_max_release_cache_bytes) return reading;
    reading.text.resize(static_cast<std::size_t>(status.st_size));
    std::size_t done = 0;
    while (done < reading.text.size()) {
        const ssize_t got =
            ::read(fd.get(), reading.text.data() + done, reading.text.size() - done);
        if (got < 0 && errno == EINTR) continue;
        // The file shrank or the read failed: text keeps its full size with an unfilled tail, so
        // only whole tells.
        if (got <= 0) return reading;
        done += static_cast<std::size_t>(got);
    }
    reading.whole = true;
    return reading;
}

bool is_fresh(const cache_reading &cache, bool holds_builtin) {
    if (!cache.whole || static_cast<long long>(cache.text.size()) < k_fresh_cache_min_bytes)
        return false;
    if (holds_builtin) return cache.age >= 0 && cache.age < k_builtin_retry_seconds;
    return cache.age < k_cache_lifetime_seconds;
}

bool write_release_cache(const char *cache_path, const char *text) noexcept {
    try {
        replacement_file cache{std::string(cache_path)};
        if (!cache.open()) return false;
        const std::size_t length = std::strlen(text);
        // A short write ends here, before commit can replace the old file.
        return std::fwrite(text, 1, length, cache.stream()) == length && cache.commit();
    } catch (...) {
        return false;
    }
}

}  // namespace kavel
