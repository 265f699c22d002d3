// Turning a version prefix such as "3.12" into the newest version it names.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavel::cli {

// True when every dot-separated component of prefix equals the component of
// version in the same place: "3.12" matches "3.12.6" and "3.12", but "3.1"
// does not match "3.12.0".
bool matches_version_prefix(std::string_view prefix, std::string_view version);

// The newest of candidates (by kavel_semver_compare) that prefix matches, or
// nothing. A candidate equal to prefix is preferred over newer matches, so an
// exact name always wins. Candidates that normalisation would change are
// passed over.
std::optional<std::string> newest_match(const std::vector<std::string> &candidates,
                                        std::string_view prefix);

}  // namespace kavel::cli
