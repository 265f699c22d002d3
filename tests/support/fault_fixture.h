// Shared ground for the fault and hostile-input tests: a storage root whose
// downloads fail at once on 127.0.0.1 unless a test serves them, a miniature
// embeddable package, and snapshots of directory trees to prove that nothing
// changed or nothing escaped.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "support/storage_fixture.h"

namespace kavel::test {

inline constexpr const char *k_archive_url_path =
    "/ftp/python/3.12.6/python-3.12.6-embed-amd64.zip";

// The files of the miniature package, name to content; the package's ZIP
// bytes hold them with a "DLLs/" directory entry.
const std::map<std::string, std::string> &package_files();
std::string package_zip();

// Every path beneath root, relative to it, links not followed, each with
// what it is: "dir", "link -> <target>", or the file's content.
using tree_snapshot = std::map<std::string, std::string>;
tree_snapshot snapshot(const std::string &root);

class fault_storage : public storage_fixture {
   protected:
    void SetUp() override;
    void TearDown() override;

    std::string archive(const std::string &version = "3.12.6") const {
        return downloads_dir() + "/python-" + version + "-embed-amd64.zip";
    }
    // The files of the miniature package are all in place, site imports on.
    void expect_package_installed(const std::string &version = "3.12.6") const;
};

}  // namespace kavel::test
