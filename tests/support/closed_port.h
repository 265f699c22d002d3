// An address on 127.0.0.1 where nothing listens, so that a download a test
// does not serve fails at once without leaving the machine.
#pragma once

#include <string>

#include "support/env_guard.h"

namespace kavel::test {

// A port on 127.0.0.1 on which nothing listens: bound, then released.
int closed_local_port();
// "http://127.0.0.1:<port>" of a fresh closed_local_port().
std::string closed_port_origin();
// Sets KAVEL_PYTHON_MIRROR to a fresh closed_port_origin() until env goes,
// and returns that origin.
std::string use_closed_port_mirror(env_guard &env);

}  // namespace kavel::test
