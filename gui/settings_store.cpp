/*
 * Reads and writes single values through a short-lived QSettings, opened under the same two names
 * in both functions so that they share one store.
 */
#include "settings_store.h"

#include <QSettings>

namespace kavel::gui {
namespace {

constexpr const char *k_organisation = "kavel";
constexpr const char *k_application = "kavel-gui";

}  // namespace

QVariant saved_setting(const char *key) {
    const QSettings settings{QLatin1String(k_organisation), QLatin1String(k_application)};
    // A key never saved gives an invalid QVariant.
    return settings.value(QLatin1String(key));
}

void save_setting(const char *key, const QVariant &value) {
    QSettings settings{QLatin1String(k_organisation), QLatin1String(k_application)};
    settings.setValue(QLatin1String(key), value);
}

}  // namespace kavel::gui
