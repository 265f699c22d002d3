// The storage root kavel-gui shows and hands to the library.
#pragma once

#include <QString>

namespace kavel::gui {

// Where the library puts its tree when given no root: "$HOME/.quendrel-kavel"
// (the password entry's home when HOME is unset, else "/tmp"). Shown to the
// user; the library itself is given no root in that case.
QString default_storage_root();

// The root chosen in an earlier session, or "" for the default.
QString saved_storage_root();
void save_storage_root(const QString &root);

}  // namespace kavel::gui
