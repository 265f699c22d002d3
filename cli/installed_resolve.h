// The installed version a request names.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "version_request.h"

namespace kavel::cli {

// The newest installed version the request accepts.
std::optional<std::string> newest_installed(const version_request &request);

// The one installed version a request names, for commands that change it:
// a version named exactly, or the only match. Fails (reported as
// "kavel <command>: ...") when several match. With no match, nothing and
// no failure: the caller lets the library say it is not installed.
struct installed_choice {
    bool refused = false;
    std::optional<std::string> name;
};
installed_choice one_installed(const char *command, const version_request &request);

}  // namespace kavel::cli
