/*
 * Makes version directories and the active link directly on disk, at the paths storage_paths
 * composes.
 */
#include "support/storage_tree.h"

#include <unistd.h>

#include <stdexcept>

#include "support/file_tree.h"
#include "support/storage_paths.h"

namespace kavel::test {

void fake_install(const std::string &root, const std::string &name) {
    make_dirs(version_dir(root, name));
}

void make_active(const std::string &root, const std::string &name) {
    // symlink fails where a name is taken, so the old link goes first; the target need not exist
    // for the link to be made.
    const std::string link = current_link(root);
    ::unlink(link.c_str());
    if (::symlink(version_dir(root, name).c_str(), link.c_str()) != 0)
        throw std::runtime_error("symlink failed: " + link);
}

}  // namespace kavel::test
