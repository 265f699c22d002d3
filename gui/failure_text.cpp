#include "failure_text.h"

#include <QCoreApplication>

namespace kavel::gui {
namespace {

struct explanation {
    const char *message_start;  // how the library's message begins
    const char *meaning;
};

// The library's messages that say what went wrong in its own terms, and
// what they mean to someone at the window.
constexpr explanation k_explanations[] = {
    {"curl failed: ", QT_TRANSLATE_NOOP("kavel",
                                        "The download failed: check the network connection, or the "
                                        "mirror set in KAVEL_PYTHON_MIRROR.")},
    {"HTTP response code: 404",
     QT_TRANSLATE_NOOP("kavel", "The server has no embeddable package of this version.")},
    {"HTTP response code: ", QT_TRANSLATE_NOOP("kavel", "The server refused the download.")},
    {"miniz failed to open zip archive: ",
     QT_TRANSLATE_NOOP("kavel",
                       "The downloaded archive is damaged. Remove it from the downloads "
                       "folder to download it again.")},
    {"Failed to extract: ",
     QT_TRANSLATE_NOOP("kavel",
                       "A file could not be unpacked. Uninstall the version and install "
                       "it again.")},
    {"fopen failed for ",
     QT_TRANSLATE_NOOP("kavel",
                       "A file could not be written: check the free space and the "
                       "permissions of the storage root.")},
    {"symlink failed: ",
     QT_TRANSLATE_NOOP("kavel", "The active-version link could not be made in the storage root.")},
    {"Failed to remove directory: ",
     QT_TRANSLATE_NOOP("kavel", "Some files could not be removed: one may still be in use.")},
};

}  // namespace

QString failure_text(const QString &action, const QString &library_message) {
    QString text = QCoreApplication::translate("kavel", "Could not %1.").arg(action);
    for (const explanation &known : k_explanations) {
        if (library_message.startsWith(QLatin1String(known.message_start))) {
            text += QLatin1Char(' ') + QCoreApplication::translate("kavel", known.meaning);
            break;
        }
    }
    if (!library_message.isEmpty()) text += QStringLiteral(" (%1)").arg(library_message);
    return text;
}

}  // namespace kavel::gui
