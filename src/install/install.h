// Installing a version into the storage tree.
#pragma once

#include "kavel.h"

namespace kavel {

// The worker of kavel_install; version and callback may be null. 0 or -1
// with the last error set.
int install_version(const char *version, ProgressCallback callback, void *user_data);

}  // namespace kavel
