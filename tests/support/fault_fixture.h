// Shared ground for the install, fault and hostile-input tests: a storage
// root whose downloads fail at once on 127.0.0.1 unless a test serves them,
// the miniature embeddable package, and snapshots of directory trees to
// prove that nothing changed or nothing escaped.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/package_builder.h"
#include "support/storage_fixture.h"

namespace kavel::test {

// Every path beneath root, relative to it, links not followed, each with
// what it is: "dir", "link -> <target>", or the file's content.
using tree_snapshot = std::map<std::string, std::string>;
tree_snapshot snapshot(const std::string &root);

class fault_storage : public storage_fixture {
   protected:
    void SetUp() override;

    // What stands in the staging root, which stays once an install made it:
    // nothing, once every install has ended.
    std::vector<std::string> staged() const;
    // "current" leads to a directory.
    bool current_resolves() const;
    // The files of the miniature package are all in place, site imports on.
    void expect_package_installed(const std::string &version = "3.12.6") const {
        kavel::test::expect_package_installed(version_dir(version));
    }
};

}  // namespace kavel::test
