// Unpacking beside the versions directory, so that a version directory only
// ever appears whole: an archive is unpacked into a directory of its own
// under "staging" in the storage root and moved into place with one rename.
#pragma once

#include <string>

#include "core/temporary_name.h"

namespace kavel {

enum class staging_result { created, other_file_system, failed };
enum class publish_result { published, already_installed, cross_device, failed };

// A staging directory of this process, "<root>/staging/<name>.part-<pid>-<n>",
// held while the object lives (core/temporary_name.h), so no other install
// or clean takes it for abandoned. Removed with everything in it when the
// object goes, unless it was published; after replace it holds the former
// tree, which goes with it. The staging root itself stays: other installs
// may be about to use it.
class staging_dir {
   public:
    staging_dir() = default;
    ~staging_dir();
    staging_dir(const staging_dir &) = delete;
    staging_dir &operator=(const staging_dir &) = delete;

    // Creates the directory for version name, to be published as
    // version_dir. other_file_system when version_dir's parent is not on
    // the storage root's file system (no rename could move the tree; both
    // are directories no install removes); failed, with errno, when either
    // cannot be looked at or no directory can be made.
    staging_result create(const char *name, const char *version_dir);
    const char *path() const noexcept { return work_.path().c_str(); }
    // Renames the tree onto version_dir, never replacing a directory there.
    // already_installed: another process put the version in place first.
    publish_result publish(const char *version_dir) noexcept;
    // Puts the tree in place of the directory at version_dir in one step
    // (renameat2 with RENAME_EXCHANGE), so that the version is never
    // missing; the former tree then stands at path(). Where the file system
    // cannot exchange two directories, the former tree is renamed into
    // another staging directory and this one into place right after: only
    // that moment lacks the version. With nothing at version_dir, publish.
    publish_result replace(const char *name, const char *version_dir) noexcept;

   private:
    temporary_entry work_;
    bool exists_ = false;  // path() holds a tree this object removes
};

// "<root>/staging", where staging directories are made.
std::string staging_root();

// Removes the staging directories that no process holds, whatever pid their
// names hold. Entries of any other shape, and links, are left alone, and so
// is the staging root.
void remove_abandoned_staging() noexcept;

}  // namespace kavel
