// Naming an installed version by a leading part of its name.
#pragma once

#include <optional>
#include <string>

#include "session.h"

namespace kavel::cli {

// The installed version that requested names: the version whose directory
// has exactly that (normalised) name, else the newest installed version
// whose leading dot-separated components it gives ("3.12" names 3.12.6,
// "3.1" does not). Nothing when no installed version matches.
std::optional<std::string> resolve_installed(const session &storage, const std::string &requested);

}  // namespace kavel::cli
