// Version strings: trimming, normalising, parsing and ordering.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kavel {

inline constexpr std::size_t k_prerelease_size = 64;

struct ParsedVersion {
    std::int64_t major;
    std::int64_t minor;
    std::int64_t patch;
    std::int32_t has_minor;
    std::int32_t has_patch;
    char prerelease[k_prerelease_size];
};

// Strips isspace bytes from both ends of text, in place.
void trim_inplace(char *text) noexcept;

// Leading white space and one "v"/"V" dropped, cut to size - 1 bytes, trimmed.
void normalize_version(const char *in, char *out, std::size_t size) noexcept;

// Up to three numbers and a "-"/"+" suffix; a null text gives zeros.
void parse_semver(const char *text, ParsedVersion *out) noexcept;

// The order of kavel_semver_compare on versions parse_semver has read:
// negative, zero or positive as a is older than, equal to or newer than b.
int compare_versions(const ParsedVersion &a, const ParsedVersion &b) noexcept;

// The order of kavel_semver_compare on two texts; a null text is older than
// any version.
int compare_version_texts(const char *a, const char *b) noexcept;

}  // namespace kavel
