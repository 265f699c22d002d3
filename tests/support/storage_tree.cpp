#include "support/storage_tree.h"

#include <unistd.h>

#include <stdexcept>

#include "support/file_tree.h"

namespace kavel::test {

void fake_install(const std::string &root, const std::string &name) {
    make_dirs(root + "/versions/" + name);
}

void make_active(const std::string &root, const std::string &name) {
    const std::string link = root + "/current";
    ::unlink(link.c_str());
    if (::symlink((root + "/versions/" + name).c_str(), link.c_str()) != 0)
        throw std::runtime_error("symlink failed: " + link);
}

}  // namespace kavel::test
