// Enabling site imports in an installed interpreter's "._pth" path file.
#pragma once

#include <string>

#include "core/replacement_file.h"

namespace kavel {

// Makes "import site" active in the text of a path file: a "#import site"
// or "# import site" loses its "#" and the text is trimmed from there; a text
// that already holds "import site" stays as it is; otherwise the line is
// appended. The whole text counts, NUL bytes included.
void activate_import_site_line(std::string &text);

// The worker of kavel_enable_pip; version may be null. 0 or -1 with the
// last error set.
int enable_site_imports(const char *version);

// The same for the interpreter in version_dir, whose normalised version name
// is name (for the path file's name when there is none yet): no name is
// normalised again. durability::flushed suits a tree no one else sees yet,
// whose other files are not synced either. Messages name the paths beneath
// named_dir (version_dir when null): for a staged tree, where it will stand.
int enable_site_imports_in(const char *version_dir, const char *name,
                           durability mode = durability::synced, const char *named_dir = nullptr);

}  // namespace kavel
