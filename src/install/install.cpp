#include "install.h"

#include <cstdio>

#include "export_guard.h"
#include "fs.h"
#include "install/archive_digest.h"
#include "requested_version.h"
#include "state.h"
#include "zip_extract.h"

namespace kavel {

int install_version(const char *version, ProgressCallback callback, void *user_data) {
    forget_archive_outcome();
    char name[k_version_name_size];
    if (!normalize_requested_version(version, name)) return -1;
    if (!is_version_component(name)) {
        set_error("Invalid version name: %s", name);
        return -1;
    }

    path_buf version_dir;
    version_dir_path(version_dir, name);
    if (is_directory(version_dir)) {
        kavel_enable_pip(name);  // its failure leaves the version installed
        return 0;
    }

    // A kept archive, or a download, each checked against its digest.
    path_buf archive_path;
    archive_file_path(archive_path, name);
    if (obtain_archive(name, archive_path, callback, user_data) != 0) return -1;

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
    kavel_enable_pip(name);
    return 0;
}

}  // namespace kavel

extern "C" int kavel_install(const char *version, ProgressCallback callback,
                             void *user_data) noexcept {
    return kavel::guarded(-1, [&] {
        if (!kavel::ensure_initialized()) return -1;
        return kavel::install_version(version, callback, user_data);
    });
}
