#include "installed_resolve.h"

#include "catalogue.h"
#include "release_resolve.h"
#include "version_name.h"

namespace kavel::cli {

std::optional<std::string> resolve_installed(const session &storage, const std::string &requested) {
    const std::string name = normalized_version(requested);
    if (!is_version_component(name)) return std::nullopt;
    // The request as given, which the library normalises to this very name.
    if (is_directory(storage.version_dir(name))) return requested;
    return newest_match(version_names(installed_versions()), name);
}

}  // namespace kavel::cli
