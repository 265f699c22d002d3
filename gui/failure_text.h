// A failed library call told in the user's terms: what could not be done,
// what that means, and the library's own message, which names the file or
// address involved.
#pragma once

#include <QString>

namespace kavel::gui {

// action: what the user asked for, as a sentence fragment ("install Python
// 3.12.6"). library_message: kavel_last_error() after the failure.
QString failure_text(const QString &action, const QString &library_message);

}  // namespace kavel::gui
