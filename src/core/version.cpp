/*
 * Cleans, parses and orders version strings. Text is parsed into a ParsedVersion, and two of these
 * are compared number by number, then by suffix. The C entry point at the end runs this whole path
 * on two texts. The functions share no state and allocate nothing; results go into buffers the
 * caller owns.
 */
#include "core/version.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kavel.h"

namespace kavel {
namespace {

bool is_space(char c) noexcept {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// strtol clamps to long, which is 64 bits on this platform.
static_assert(sizeof(long) == sizeof(std::int64_t));

// Returns where the digits stopped; with none to read, *out is 0 and the result is p itself.
const char *read_number(const char *p, std::int64_t *out) noexcept {
    char *end = nullptr;
    *out = std::strtol(p, &end, 10);
    return end;
}

// Only for numbers known to differ: equal ones would give -1. Comparing instead of subtracting
// avoids overflow.
int compare_numbers(std::int64_t a, std::int64_t b) noexcept {
    return a > b ? 1 : -1;
}

}  // namespace

void trim_inplace(char *text) noexcept {
    if (text[0] != '\0') {
        const char *first = text;
        while (*first != '\0' && is_space(*first)) ++first;
        // The ranges overlap, hence memmove; the extra byte carries the terminator.
        if (first != text) std::memmove(text, first, std::strlen(first) + 1);
    }
    std::size_t length = std::strlen(text);
    while (length > 0 && is_space(text[length - 1])) text[--length] = '\0';
}

void normalize_version(const char *in, char *out, std::size_t size) noexcept {
    while (*in != '\0' && is_space(*in)) ++in;
    if (*in == 'v' || *in == 'V') ++in;
    std::snprintf(out, size, "%s", in);
    // Trimming comes last because the cut, or a dropped "v", can leave white space at an end: "v
    // 1.2" becomes "1.2".
    trim_inplace(out);
}

void parse_semver(const char *text, ParsedVersion *out) noexcept {
    std::memset(out, 0, sizeof *out);
    if (!text) return;
    const char *p = text;
    while (*p == 'v' || *p == 'V' || is_space(*p)) ++p;
    p = read_number(p, &out->major);
    if (*p == '.') {
        p = read_number(p + 1, &out->minor);
        out->has_minor = 1;
        if (*p == '.') {
            p = read_number(p + 1, &out->patch);
            out->has_patch = 1;
        }
    }
    // Reached after one, two or three numbers: "v3.12-rc1" gives 3, 12, patch 0 with has_patch 0,
    // and "rc1".
    if (*p == '-' || *p == '+') {
        std::snprintf(out->prerelease, sizeof out->prerelease, "%s", p + 1);
        trim_inplace(out->prerelease);
    }
}

int compare_versions(const ParsedVersion &a, const ParsedVersion &b) noexcept {
    if (a.major != b.major) return compare_numbers(a.major, b.major);
    // parse_semver leaves a missing minor or patch at 0, so 3.12 equals 3.12.0.
    if (a.minor != b.minor) return compare_numbers(a.minor, b.minor);
    if (a.patch != b.patch) return compare_numbers(a.patch, b.patch);
    // With equal numbers, an empty suffix ranks higher: 3.12.0-rc1 is older than 3.12.0.
    const bool release_a = a.prerelease[0] == '\0';
    const bool release_b = b.prerelease[0] == '\0';
    if (release_a && release_b) return 0;
    if (release_a) return 1;
    if (release_b) return -1;
    return std::strcmp(a.prerelease, b.prerelease);
}

int compare_version_texts(const char *a, const char *b) noexcept {
    // Nulls are settled before parsing, which would make them equal to "0".
    if (!a && !b) return 0;
    if (!a) return -1;
    if (!b) return 1;
    ParsedVersion va;
    ParsedVersion vb;
    parse_semver(a, &va);
    parse_semver(b, &vb);
    return compare_versions(va, vb);
}

}  // namespace kavel

extern "C" int kavel_semver_compare(const char *a, const char *b) noexcept {
    return kavel::compare_version_texts(a, b);
}
