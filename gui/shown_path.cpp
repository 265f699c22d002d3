/*
 * Shortens paths in the home folder to a tilde form and expands that form again.
 */
#include "shown_path.h"

#include <QDir>

namespace kavel::gui {

QString shown_path(const QString &path) {
    const QString home = QDir::homePath();
    if (home.isEmpty() || home == QLatin1String("/")) return path;
    if (path == home) return QStringLiteral("~");
    // The added slash keeps a home of /home/me from matching /home/me2.
    if (path.startsWith(home + QLatin1Char('/'))) return QLatin1Char('~') + path.mid(home.size());
    return path;
}

QString typed_path(const QString &text) {
    if (text == QLatin1String("~")) return QDir::homePath();
    if (text.startsWith(QLatin1String("~/"))) return QDir::homePath() + text.mid(1);
    return text;
}

}  // namespace kavel::gui
