#include "install.h"

#include <cstdio>

#include "download.h"
#include "export_guard.h"
#include "fs.h"
#include "python_site.h"
#include "requested_version.h"
#include "state.h"
#include "zip_extract.h"

namespace kavel {
namespace {

constexpr std::size_t k_archive_url_size = 512;

int download_archive(const char *name, const char *archive_path, ProgressCallback callback,
                     void *user_data) {
    char url[k_archive_url_size];
    format_archive_url(url, sizeof url, name);
    return http_download_to_file(url, archive_path, callback, user_data);
}

}  // namespace

int install_version(const char *version, ProgressCallback callback, void *user_data) {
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

    // An archive left by an earlier call is used as it is.
    path_buf archive_path;
    archive_file_path(archive_path, name);
    if (!is_regular_file(archive_path) &&
        download_archive(name, archive_path, callback, user_data) != 0)
        return -1;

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
