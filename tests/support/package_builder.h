// The one miniature embeddable package of the tests: a few entries of the
// shape python.org's archive has, in the order it has them. A test that
// needs other entries passes its own list to the same builder.
//
//   kavel::test::package().write(archive());
//   ... kavel_install("3.12.6", ...) ...
//   kavel::test::expect_package_installed(version_dir("3.12.6"));
#pragma once

#include <string>
#include <vector>

#include "support/zip_builder.h"

namespace kavel::test {

// Where a mirror serves the archive of 3.12.6.
inline constexpr const char *k_archive_url_path =
    "/ftp/python/3.12.6/python-3.12.6-embed-amd64.zip";

struct package_entry {
    std::string name;  // a name that ends in "/" is a directory entry
    std::string content;
    zip_method method = zip_method::deflated;
};

// The default package: seven entries, a "DLLs/" directory among them, a
// path file with site imports commented out, and a DLL of 1 MiB that
// deflates poorly.
const std::vector<package_entry> &package_entries();
// The path file of the default package once site imports are enabled.
inline constexpr const char *k_package_pth_enabled =
    "python312.zip\n.\n\n# Uncomment to run site.main() automatically\nimport site";

zip_builder package(const std::vector<package_entry> &entries = package_entries());
std::string package_zip(const std::vector<package_entry> &entries = package_entries());
// The bytes builder writes, read back from a scratch file.
std::string zip_bytes(const zip_builder &builder);

// Every file of the default package is in version_dir with its content and
// mode, site imports enabled.
void expect_package_installed(const std::string &version_dir);

}  // namespace kavel::test
