#include "install/install.h"

#include <cerrno>
#include <cstddef>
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

// "Failed to extract: %s" for the version directory itself, the tree
// unable to stand there; error is errno of the call that failed.
int failed_to_place(const char *version_dir, int error) {
    set_error(error_category::file_system, "Failed to extract: %s", version_dir);
    set_error_cause_from_errno(error);
    return -1;
}

// Straight into the version directory, where no rename can move a staged
// tree: a failed entry leaves the version partly unpacked, and a reinstall
// removes the former tree first, there being nowhere to set it aside.
int unpack_in_place(const char *name, const char *archive_path, const char *version_dir,
                    const progress_reporter &progress, bool replacing) {
    if (replacing) remove_dir_recursive(version_dir);
    mkdir_p(version_dir);
    switch (extract_archive_into(archive_path, version_dir, version_dir, progress)) {
        case extract_result::open_failed:
        case extract_result::cancelled:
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
// is complete or absent, and a failed, cancelled or killed install leaves
// nothing a later call takes as installed. A reinstall (replacing)
// exchanges the staged tree with the installed one, so the version is whole
// at every moment, old or new. The staged path file needs no sync of its
// own: nothing else in the fresh tree is synced.
int unpack_version(const char *name, const char *archive_path, const char *version_dir,
                   const progress_reporter &progress, bool replacing) {
    remove_abandoned_staging();
    staging_dir staging;
    switch (staging.create(name, version_dir)) {
        case staging_result::created:
            break;
        case staging_result::other_file_system:
            return unpack_in_place(name, archive_path, version_dir, progress, replacing);
        case staging_result::failed:
            return failed_to_place(version_dir, errno);
    }
    if (extract_archive_into(archive_path, version_dir, staging.path(), progress) !=
        extract_result::ok)
        return -1;
    // Its failure leaves the version installed; the message names the path
    // file where the user will find it.
    enable_site_imports_in(staging.path(), name, durability::flushed, version_dir);
    // The last moment a cancel leaves everything as it was.
    if (cancel_requested()) return -1;
    const publish_result placed =
        replacing ? staging.replace(name, version_dir) : staging.publish(version_dir);
    const int error = errno;
    switch (placed) {
        case publish_result::published:
        case publish_result::already_installed:  // by another process; ours goes
            return 0;
        case publish_result::cross_device:
            return unpack_in_place(name, archive_path, version_dir, progress_reporter(), replacing);
        case publish_result::failed:
            break;
    }
    return failed_to_place(version_dir, error);
}

int install_normalized(const char *name, const install_settings &settings) {
    // Site imports are enabled in this directory, under the name as
    // normalised here: normalising it again could name another directory.
    path_buf version_dir;
    version_dir_path(version_dir, name);
    const bool installed = is_directory(version_dir);
    if (installed && !settings.reinstall) {
        enable_site_imports_in(version_dir, name);  // its failure leaves the version installed
        return 0;
    }

    // A kept archive, or a download, each checked against its digest.
    path_buf archive_path;
    archive_file_path(archive_path, name);
    const archive_in_use reading{archive_path};  // until unpacked: no clean removes it
    if (obtain_archive(name, archive_path, settings.progress, settings.require_digest) != 0)
        return -1;
    return unpack_version(name, archive_path, version_dir, settings.progress, installed);
}

}  // namespace

install_settings settings_from(const kavel_install_options *options) noexcept {
    install_settings settings;
    settings.require_digest = digest_required_by_environment();
    if (!options) return settings;
    // Only members that lie wholly within the host's struct are read.
    const auto given = [options](std::size_t offset, std::size_t size) {
        return options->size >= offset + size;
    };
    if (given(offsetof(kavel_install_options, progress), sizeof options->progress) &&
        given(offsetof(kavel_install_options, user_data), sizeof options->user_data))
        settings.progress = progress_reporter(options->progress, options->user_data);
    if (given(offsetof(kavel_install_options, reinstall), sizeof options->reinstall))
        settings.reinstall = options->reinstall != 0;
    if (given(offsetof(kavel_install_options, require_digest), sizeof options->require_digest) &&
        options->require_digest >= 0)
        settings.require_digest = options->require_digest > 0;
    return settings;
}

int install_version(const char *version, const install_settings &settings) {
    begin_cancellable_operation();
    forget_archive_outcome();
    char name[k_version_name_size];
    if (!normalize_requested_version(version, name)) return -1;
    if (!is_version_component(name)) {
        set_error(error_category::invalid_argument, "Invalid version name: %s", name);
        return -1;
    }
    if (install_normalized(name, settings) == 0) return 0;
    // Whatever step a cancel stopped, it left what was there before.
    if (cancel_requested())
        set_error(error_category::cancelled, "Installation of %s cancelled", name);
    return -1;
}

}  // namespace kavel

extern "C" int kavel_install(const char *version, ProgressCallback callback,
                             void *user_data) noexcept {
    return kavel::guarded(-1, [&] {
        if (!kavel::ensure_initialized()) return -1;
        kavel::install_settings settings = kavel::settings_from(nullptr);
        settings.progress = kavel::progress_reporter(callback, user_data);
        return kavel::install_version(version, settings);
    });
}

extern "C" int kavel_install_with(const char *version,
                                  const kavel_install_options *options) noexcept {
    return kavel::guarded(-1, [&] {
        if (!kavel::ensure_initialized()) return -1;
        return kavel::install_version(version, kavel::settings_from(options));
    });
}
