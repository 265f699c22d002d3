// Installing a version into the storage tree.
#pragma once

#include "core/progress.h"
#include "kavel.h"

namespace kavel {

// What one installation is asked to do.
struct install_settings {
    progress_reporter progress;
    bool reinstall = false;       // install an installed version again
    bool require_digest = false;  // refuse an archive no published SHA-256 vouches for
};

// kavel_install_with's options: null means none; members past options->size
// take their defaults (no reports, no reinstall, KAVEL_REQUIRE_DIGEST).
install_settings settings_from(const kavel_install_options *options) noexcept;

// The worker of kavel_install and kavel_install_with; version may be null.
// 0, or -1 with the last error set.
int install_version(const char *version, const install_settings &settings);

}  // namespace kavel
