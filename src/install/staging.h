// Unpacking beside the versions directory, so that a version directory only
// ever appears whole: an archive is unpacked into a directory of its own
// under "staging" in the storage root and moved into place with one rename.
#pragma once

#include <string>

#include "core/temporary_name.h"

namespace kavel {

enum class publish_result { published, already_installed, cross_device, failed };

// A staging directory of this process, "<root>/staging/<name>.part-<pid>-<n>",
// held while the object lives (core/temporary_name.h), so no other install
// or clean takes it for abandoned. Removed with everything in it when the
// object goes, unless it was published.
class staging_dir {
   public:
    staging_dir() = default;
    ~staging_dir();
    staging_dir(const staging_dir &) = delete;
    staging_dir &operator=(const staging_dir &) = delete;

    // Creates the directory for version name, to be published as
    // version_dir. false when it cannot be made, or when it would not be on
    // the file system of version_dir's parent (no rename could move it).
    bool create(const char *name, const char *version_dir);
    const char *path() const noexcept { return work_.path().c_str(); }
    // Renames the tree onto version_dir, never replacing a directory there.
    // already_installed: another process put the version in place first.
    publish_result publish(const char *version_dir) noexcept;

   private:
    std::string root_;  // the staging root, once create was called
    temporary_entry work_;
};

// "<root>/staging", where staging directories are made.
std::string staging_root();

// Removes the staging directories that no process holds, whatever pid their
// names hold. Entries of any other shape, and links, are left alone.
void remove_abandoned_staging() noexcept;

}  // namespace kavel
