#include "storage_root.h"

#include <pwd.h>
#include <unistd.h>

#include <QFile>
#include <QSettings>

namespace kavel::gui {
namespace {

constexpr const char *k_organisation = "kavel";
constexpr const char *k_application = "kavel-gui";
constexpr const char *k_root_key = "storage_root";

}  // namespace

QString default_storage_root() {
    QString home = qEnvironmentVariable("HOME");
    if (!qEnvironmentVariableIsSet("HOME")) {
        const passwd *entry = ::getpwuid(::getuid());
        home = entry && entry->pw_dir ? QFile::decodeName(entry->pw_dir) : QStringLiteral("/tmp");
    }
    return home + QStringLiteral("/.quendrel-kavel");
}

QString saved_storage_root() {
    const QSettings settings{QLatin1String(k_organisation), QLatin1String(k_application)};
    return settings.value(QLatin1String(k_root_key)).toString();
}

void save_storage_root(const QString &root) {
    QSettings settings{QLatin1String(k_organisation), QLatin1String(k_application)};
    settings.setValue(QLatin1String(k_root_key), root);
}

}  // namespace kavel::gui
