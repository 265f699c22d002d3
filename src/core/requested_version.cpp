/*
 * Checks for an empty name twice, before and after normalizing, because text that is not empty can
 * still normalize to nothing.
 */
#include "core/requested_version.h"

#include "core/version.h"

namespace kavel {

bool normalize_requested_version(const char *version, char (&name)[k_version_name_size]) noexcept {
    if (version && version[0] != '\0') {
        normalize_version(version, name, sizeof name);
        if (name[0] != '\0') return true;
    }
    set_error(error_category::invalid_argument, "Version cannot be empty");
    return false;
}

}  // namespace kavel
