// The one installed version a request names, for the commands that change
// a version (uninstall, enable-pip): a request that several installed
// versions satisfy is refused rather than guessed.
#pragma once

#include <optional>
#include <string>

#include "host/request.h"

namespace kavel::cli {

// A version named exactly, else the only installed version that satisfies
// the request ("latest": the newest). Fails (reported as
// "kavel <command>: ...") when several do. With none, no name and no
// failure: the caller lets the library say it is not installed.
struct installed_choice {
    bool refused = false;
    std::optional<std::string> name;
};
installed_choice one_installed(const char *command, const std::string &typed,
                               const request_description &request);

}  // namespace kavel::cli
