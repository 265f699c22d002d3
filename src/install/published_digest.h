// The SHA-256 that the Python project's web site (or the mirror) publishes
// for a release's embeddable archive, from its downloads API.
#pragma once

#include <cstddef>
#include <string>

namespace kavel {

// A lookup answer is small; a larger one is no answer.
inline constexpr std::size_t k_max_lookup_bytes = 4 * 1024 * 1024;

struct published_digest {
    std::string sha256;  // 64 lowercase hexadecimal digits, or "" when none was had
    std::string reason;  // why there is none, for the host to show
};

// Asks origin for the release "Python <version>", then for its files, and
// takes "sha256_sum" of the record whose "url" ends with
// "/python-<version>-embed-amd64.zip". Leaves the last error as it found it.
published_digest look_up_published_digest(const std::string &origin, const char *version);

}  // namespace kavel
