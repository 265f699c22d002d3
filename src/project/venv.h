// Virtual environments for an installed version.
#pragma once

namespace kavel {

// The worker behind kavel_create_venv, run after the ensure-initialised
// rule. version null or "" means the active version. The installed
// interpreter runs "-m venv target_dir"; when it cannot run or fails, a
// minimal "bin" and "pyvenv.cfg" are written into target_dir instead.
// 0 when an environment was made either way; -1 with the last error set.
int create_venv(const char *version, const char *target_dir);

}  // namespace kavel
