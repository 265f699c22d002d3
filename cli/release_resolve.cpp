#include "release_resolve.h"

#include <algorithm>

#include "kavel.h"

namespace kavel::cli {

bool matches_version_prefix(std::string_view prefix, std::string_view version) {
    if (prefix.empty() || !version.starts_with(prefix)) return false;
    return version.size() == prefix.size() || version[prefix.size()] == '.';
}

std::optional<std::string> newest_match(const std::vector<std::string> &candidates,
                                        std::string_view prefix) {
    if (std::find(candidates.begin(), candidates.end(), prefix) != candidates.end())
        return std::string(prefix);
    std::optional<std::string> best;
    for (const std::string &candidate : candidates) {
        if (!matches_version_prefix(prefix, candidate)) continue;
        if (!best || kavel_semver_compare(candidate.c_str(), best->c_str()) > 0) best = candidate;
    }
    return best;
}

}  // namespace kavel::cli
