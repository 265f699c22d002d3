#include "release_resolve.h"

#include "kavel.h"
#include "version_name.h"

namespace kavel::cli {

bool matches_version_prefix(std::string_view prefix, std::string_view version) {
    if (prefix.empty() || !version.starts_with(prefix)) return false;
    return version.size() == prefix.size() || version[prefix.size()] == '.';
}

std::optional<std::string> newest_match(const std::vector<std::string> &candidates,
                                        std::string_view prefix) {
    // The library normalises every name it is given, so a candidate that
    // normalisation would change cannot be handed to it.
    auto usable = [](const std::string &name) { return normalized_version(name) == name; };
    for (const std::string &candidate : candidates)
        if (candidate == prefix && usable(candidate)) return candidate;
    std::optional<std::string> best;
    for (const std::string &candidate : candidates) {
        if (!usable(candidate) || !matches_version_prefix(prefix, candidate)) continue;
        if (!best || kavel_semver_compare(candidate.c_str(), best->c_str()) > 0) best = candidate;
    }
    return best;
}

}  // namespace kavel::cli
