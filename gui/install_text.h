// An install told as the install row and the status line say it: what the
// install is doing now, and what came of it.
#pragma once

#include <QString>

#include "install_job.h"
#include "status_line.h"

namespace kavel::gui {

// "Downloading 3.13.0: 12 MiB of 25 MiB at 3.2 MiB/s, 4 s left",
// "Checking the SHA-256 digest of 3.13.0", "Unpacking 3.13.0: 120 of 2000 files".
QString progress_text(const QString &version, const install_progress &progress);

// "Installed Python 3.13.0; signed by thomas@python.org (...)", or "; its
// SHA-256 matched the published one", with the digest (or why there is
// none) in the details.
status_message installed_message(const QString &version, const install_outcome &outcome);

}  // namespace kavel::gui
