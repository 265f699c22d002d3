#include "storage_root.h"

#include <pwd.h>
#include <unistd.h>

#include <QFile>

#include "settings_store.h"

namespace kavel::gui {
namespace {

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
    return saved_setting(k_root_key).toString();
}

void save_storage_root(const QString &root) {
    save_setting(k_root_key, root);
}

}  // namespace kavel::gui
