// Version strings: normalising and parsing never overrun, and the order is
// antisymmetric and agrees with sorting.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/version.h"
#include "kavel.h"

namespace {

int sign(int value) {
    return (value > 0) - (value < 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // Up to four versions, separated by NUL bytes in the input.
    std::vector<std::string> names;
    std::string current;
    for (std::size_t i = 0; i < size && names.size() < 4; ++i) {
        if (data[i] == 0) {
            names.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    if (names.size() < 4) names.push_back(current);

    for (const auto &name : names) {
        char normalized[64];
        kavel::normalize_version(name.c_str(), normalized, sizeof normalized);
        if (std::strlen(normalized) > 63) std::abort();
        char detected[256];
        kavel::normalize_version(name.c_str(), detected, sizeof detected);
        kavel::ParsedVersion parsed;
        kavel::parse_semver(name.c_str(), &parsed);
        if (std::strlen(parsed.prerelease) > 63) std::abort();
        if (kavel_semver_compare(name.c_str(), name.c_str()) != 0) std::abort();
    }
    for (const auto &a : names)
        for (const auto &b : names)
            if (sign(kavel_semver_compare(a.c_str(), b.c_str())) !=
                -sign(kavel_semver_compare(b.c_str(), a.c_str())))
                std::abort();

    // The listing sorts on parsed versions: the same order as on the texts.
    for (const auto &a : names)
        for (const auto &b : names) {
            kavel::ParsedVersion va;
            kavel::ParsedVersion vb;
            kavel::parse_semver(a.c_str(), &va);
            kavel::parse_semver(b.c_str(), &vb);
            if (sign(kavel::compare_versions(va, vb)) !=
                sign(kavel_semver_compare(a.c_str(), b.c_str())))
                std::abort();
        }
    return 0;
}
