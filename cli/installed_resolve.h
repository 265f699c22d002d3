// Naming an installed version by a leading part of its name.
#pragma once

#include <optional>
#include <string>

#include "session.h"

namespace kavel::cli {

// What to hand the library for the installed version that requested names:
// requested itself when a version directory has its normalised name, else
// the name of the newest installed version whose leading dot-separated
// components it gives ("3.12" names 3.12.6, "3.1" does not). Nothing when
// no installed version matches.
std::optional<std::string> resolve_installed(const session &storage, const std::string &requested);

}  // namespace kavel::cli
