// A failed library call told in the user's terms: what could not be done and
// what that means, from the category the library gives the failure, with the
// system's own reason; the library's message, which names the file or
// address involved, goes into the details.
#pragma once

#include <QString>

namespace kavel::gui {

// What the library says about its last failure.
struct library_failure {
    int category = 0;  // KAVEL_ERROR_*
    QString message;   // kavel_last_error()
    QString cause;     // kavel_last_error_cause(); "" when the system gave none
};

// Reads the library's last failure: call on the thread that made the call.
library_failure last_library_failure();

struct failure_report {
    QString summary;  // one sentence or two, for the status line
    QString details;  // the library's message
};

// action: what the user asked for, as a sentence fragment ("install Python
// 3.12.6").
failure_report failure_text(const QString &action, const library_failure &failure);

}  // namespace kavel::gui
