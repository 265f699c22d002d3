// The storage root kavel-gui remembers between sessions.
#pragma once

#include <QString>

namespace kavel::gui {

// The root chosen in an earlier session, or "" for the default.
QString saved_storage_root();
void save_storage_root(const QString &root);

}  // namespace kavel::gui
