// What the library's clean did (kavel_clean_json), told on the status line:
// how much it removed and freed, the paths in the details, and what it could
// not remove.
#pragma once

#include <QByteArray>

#include "failure_text.h"
#include "status_line.h"

namespace kavel::gui {

// json_text: the report; failure: the library's failure when it is "null".
status_message clean_report(const QByteArray &json_text, const library_failure &failure);

}  // namespace kavel::gui
