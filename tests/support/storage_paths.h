// The paths of a storage tree below its root, composed as the library lays
// the tree out, for tests that make or inspect its entries directly.
#pragma once

#include <string>

namespace kavel::test {

std::string versions_dir(const std::string &root);
std::string version_dir(const std::string &root, const std::string &name);
std::string downloads_dir(const std::string &root);
// "<root>/downloads/python-<version>-embed-amd64.zip", the kept archive.
std::string archive_path(const std::string &root, const std::string &version);
// "<root>/current", the link to the active version.
std::string current_link(const std::string &root);
// "<root>/staging", where archives are unpacked.
std::string staging_root(const std::string &root);

}  // namespace kavel::test
