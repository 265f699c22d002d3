/*
 * Joins names to the root by plain concatenation, without touching the disk, so every path shares
 * one layout: root "/r" and version "3.12.6" give "/r/downloads/python-3.12.6-embed-amd64.zip".
 */
#include "support/storage_paths.h"

namespace kavel::test {

std::string versions_dir(const std::string &root) {
    return root + "/versions";
}

std::string version_dir(const std::string &root, const std::string &name) {
    return versions_dir(root) + "/" + name;
}

std::string downloads_dir(const std::string &root) {
    return root + "/downloads";
}

std::string archive_path(const std::string &root, const std::string &version) {
    return downloads_dir(root) + "/python-" + version + "-embed-amd64.zip";
}

std::string current_link(const std::string &root) {
    return root + "/current";
}

std::string staging_root(const std::string &root) {
    return root + "/staging";
}

}  // namespace kavel::test
