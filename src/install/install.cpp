#include "install/install.h"

#include <cstdio>

#include "core/export_guard.h"
#include "core/fs.h"
#include "core/requested_version.h"
#include "core/state.h"
#include "install/archive_digest.h"
#include "install/archive_use.h"
#include "install/site_imports.h"
#include "install/staging.h"
#include "install/zip_extract.h"

namespace kavel {
namespace {

// Straight into the version directory, where no rename can move a staged
// tree: a failed entry leaves the version partly unpacked.
int unpack_in_place(const char *name, const char *archive_path, const char *version_dir,
                    ProgressCallback callback, void *user_data) {
    mkdir_p(version_dir);
    switch (extract_archive(archive_path, version_dir, callback, user_data)) {
        case extract_result::open_failed:
            remove_dir_recursive(version_dir);
            return -1;
        case extract_result::entry_failed:
            return -1;
        case extract_result::ok:
            break;
    }
    enable_site_imports_in(version_dir, name);  // its failure leaves the version installed
    return 0;
}

// Unpacks into a staging directory, enables site imports there, and renames
// it into place only when every entry is written, so the version directory
// is complete or absent, and a failed or killed install leaves nothing a
// later call takes as installed. The staged path file needs no sync of its
// own: nothing else in the fresh tree is synced.
int unpack_version(const char *name, const char *archive_path, const char *version_dir,
                   ProgressCallback callback, void *user_data) {
    remove_abandoned_staging();
    staging_dir staging;
    if (!staging.create(name, version_dir))
        return unpack_in_place(name, archive_path, version_dir, callback, user_data);
    if (extract_archive_into(archive_path, version_dir, staging.path(), callback, user_data) !=
        extract_result::ok)
        return -1;
    enable_site_imports_in(staging.path(), name, durability::flushed);
    switch (staging.publish(version_dir)) {
        case publish_result::published:
        case publish_result::already_installed:  // by another process; ours goes
            return 0;
        case publish_result::cross_device:
            return unpack_in_place(name, archive_path, version_dir, nullptr, nullptr);
        case publish_result::failed:
            break;
    }
    set_error(error_category::file_system, "Failed to extract: %s", version_dir);
    return -1;
}

}  // namespace

int install_version(const char *version, ProgressCallback callback, void *user_data) {
    forget_archive_outcome();
    char name[k_version_name_size];
    if (!normalize_requested_version(version, name)) return -1;
    if (!is_version_component(name)) {
        set_error(error_category::invalid_argument, "Invalid version name: %s", name);
        return -1;
    }

    // Site imports are enabled in this directory, under the name as
    // normalised here: normalising it again could name another directory.
    path_buf version_dir;
    version_dir_path(version_dir, name);
    if (is_directory(version_dir)) {
        enable_site_imports_in(version_dir, name);  // its failure leaves the version installed
        return 0;
    }

    // A kept archive, or a download, each checked against its digest.
    path_buf archive_path;
    archive_file_path(archive_path, name);
    const archive_in_use reading{archive_path};  // until unpacked: no clean removes it
    if (obtain_archive(name, archive_path, callback, user_data) != 0) return -1;
    return unpack_version(name, archive_path, version_dir, callback, user_data);
}

}  // namespace kavel

extern "C" int kavel_install(const char *version, ProgressCallback callback,
                             void *user_data) noexcept {
    return kavel::guarded(-1, [&] {
        if (!kavel::ensure_initialized()) return -1;
        return kavel::install_version(version, callback, user_data);
    });
}
