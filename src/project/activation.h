// Choosing the active version: the "current" link in the storage root.
#pragma once

namespace kavel {

// Resolves version (exact name, "latest" or a leading part of an installed
// name) and points "current" at its version directory. 0 or -1 with the last
// error set. May list the installed versions, which frees the host's earlier
// installed-list text. Throws only when memory runs out.
int use_version(const char *version);

}  // namespace kavel
