#include "project_probe.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "kavel.h"

namespace kavel::gui {
namespace {

// The files the library reads, in its order.
constexpr const char *k_project_files[] = {".python-version", "pyproject.toml", "Pipfile"};

QString detect(const QString &dir) {
    return QString::fromUtf8(kavel_detect_version_from_dir(QFile::encodeName(dir).constData()));
}

}  // namespace

project_request probe_project(const QString &dir) {
    project_request request{dir, detect(dir), {}};
    if (request.version.isEmpty()) return request;
    // The library names no file, and its reading rules are its own: the
    // first file that gives the same answer when the library reads it
    // alone is the one that answered.
    for (const char *name : k_project_files) {
        const QString path = QDir(dir).filePath(QString::fromLatin1(name));
        if (!QFile::exists(path)) continue;
        const QTemporaryDir alone;
        if (!alone.isValid() || !QFile::copy(path, alone.filePath(QString::fromLatin1(name))))
            continue;
        if (detect(alone.path()) == request.version) {
            request.file = QString::fromLatin1(name);
            break;
        }
    }
    return request;
}

}  // namespace kavel::gui
