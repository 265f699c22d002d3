/*
 * Keeps the storage root under one key of the saved settings; with nothing saved, reading gives an
 * empty string.
 */
#include "storage_root.h"

#include "settings_store.h"

namespace kavel::gui {
namespace {

constexpr const char *k_root_key = "storage_root";

}  // namespace

QString saved_storage_root() {
    return saved_setting(k_root_key).toString();
}

void save_storage_root(const QString &root) {
    save_setting(k_root_key, root);
}

}  // namespace kavel::gui
