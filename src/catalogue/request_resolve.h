// Resolving a version request against the releases, the installed versions,
// or both as an install of it should.
#pragma once

#include <optional>
#include <string>

namespace kavel {

// KAVEL_RESOLVE_RELEASES, KAVEL_RESOLVE_INSTALLED or KAVEL_RESOLVE_INSTALL.
// The version name typed picks, or nothing with the last error set. Throws
// std::bad_alloc.
std::optional<std::string> resolve_request(const char *typed, int where);

}  // namespace kavel
