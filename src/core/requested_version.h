// The version name a host passes to an operation, normalised once.
#pragma once

#include "core/state.h"

namespace kavel {

// Normalises version into name; a null, empty or blank-only name (or a lone
// "v") sets "Version cannot be empty" and gives false.
bool normalize_requested_version(const char *version, char (&name)[k_version_name_size]) noexcept;

}  // namespace kavel
