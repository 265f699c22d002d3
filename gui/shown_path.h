// Paths as the window shows them: beneath the home folder as "~/…", which
// is shorter and reads as the user's own; everything else as it is. Fields
// the user types into take "~/…" back.
#pragma once

#include <QString>

namespace kavel::gui {

QString shown_path(const QString &path);
// "~" or "~/…" made absolute in the home folder; anything else unchanged.
QString typed_path(const QString &text);

}  // namespace kavel::gui
