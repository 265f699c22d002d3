// A look at a kept archive that the library could not open, so the command
// names the real cause: a torn or damaged download, a file that cannot be
// read, or a sound archive that the ZIP reader failed on.
#pragma once

#include <string>

namespace kavel::cli {

enum class archive_state {
    unreadable,      // reason: why it cannot be opened or read
    damaged,         // no ZIP directory at its end: a torn or damaged download
    looks_complete,  // it ends in a ZIP directory: the fault lies elsewhere
};

struct archive_condition {
    archive_state state;
    std::string reason;
};

// Reads only the end of the file, where a ZIP archive keeps its directory.
archive_condition archive_condition_of(const std::string &path);

}  // namespace kavel::cli
