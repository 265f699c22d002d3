// What kavel-gui remembers between sessions (the storage root, the window's
// place), in the user's configuration folder as QSettings keeps it.
#pragma once

#include <QVariant>

namespace kavel::gui {

QVariant saved_setting(const char *key);
void save_setting(const char *key, const QVariant &value);

}  // namespace kavel::gui
