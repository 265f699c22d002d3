/*
 * Combines what the user tried to do with the library's last failure into a summary and details.
 * The category is looked up in a fixed table of plain explanations, and the library's own message
 * steps in when the table has none. last_library_failure takes the snapshot that failure_text
 * later words, so the two can run at different times.
 */
#include "failure_text.h"

#include <QCoreApplication>

#include "kavel.h"

namespace kavel::gui {
namespace {

// The meaning is only marked for translation here; failure_text translates it on use, when the
// application's translators are in place.
struct explanation {
    int category;
    const char *meaning;
};

// What each kind of failure means to someone at the window. A category
// missing here says nothing the library's message does not say better.
constexpr explanation k_explanations[] = {
    {KAVEL_ERROR_NETWORK,
     QT_TRANSLATE_NOOP("kavel",
                       "The download failed: check the network connection, or the mirror set "
                       "in KAVEL_PYTHON_MIRROR.")},
    {KAVEL_ERROR_HTTP_STATUS,
     QT_TRANSLATE_NOOP("kavel", "The server refused the download: it may not offer this version.")},
    {KAVEL_ERROR_DIGEST_MISMATCH,
     QT_TRANSLATE_NOOP("kavel",
                       "The download differs from its published SHA-256 digest, so it was not "
                       "kept.")},
    {KAVEL_ERROR_NO_DIGEST,
     QT_TRANSLATE_NOOP("kavel",
                       "No SHA-256 digest is published for the archive, and KAVEL_REQUIRE_DIGEST "
                       "asks for one.")},
    {KAVEL_ERROR_ARCHIVE,
     QT_TRANSLATE_NOOP("kavel",
                       "The archive is damaged: File > Clean up leftovers removes it, so that the "
                       "next install downloads it again.")},
    {KAVEL_ERROR_FILE_SYSTEM,
     QT_TRANSLATE_NOOP("kavel", "A file in the storage root could not be read, written or moved.")},
    {KAVEL_ERROR_CANCELLED, QT_TRANSLATE_NOOP("kavel", "It was cancelled.")},
    {KAVEL_ERROR_MISSING_LIBRARY,
     QT_TRANSLATE_NOOP("kavel", "A library kavel needs (libcurl or libzip) cannot be loaded.")},
    {KAVEL_ERROR_CONFIGURATION,
     QT_TRANSLATE_NOOP("kavel", "An environment setting is unusable; the details name it.")},
    {KAVEL_ERROR_INTERNAL, QT_TRANSLATE_NOOP("kavel", "kavel ran into an internal failure.")},
    {KAVEL_ERROR_SIGNATURE,
     QT_TRANSLATE_NOOP("kavel",
                       "The archive's Sigstore signature does not verify, or one is required and "
                       "missing, so nothing was kept.")},
};

// Returns null for a category not in the table, which failure_text takes as the sign to fall back
// on the library's message.
const char *meaning_of(int category) {
    for (const explanation &known : k_explanations)
        if (known.category == category) return known.meaning;
    return nullptr;
}

}  // namespace

library_failure last_library_failure() {
    return {kavel_last_error_category(), QString::fromUtf8(kavel_last_error()),
            QString::fromUtf8(kavel_last_error_cause())};
}

// For the action "install Python 3.12.6" and KAVEL_ERROR_CANCELLED the summary is "Could not
// install Python 3.12.6. It was cancelled." Without a known meaning the message follows a colon,
// and without a message either the sentence just ends.
failure_report failure_text(const QString &action, const library_failure &failure) {
    const QString could_not = QCoreApplication::translate("kavel", "Could not %1").arg(action);
    const char *meaning = meaning_of(failure.category);
    QString summary;
    if (meaning)
        summary = could_not + QStringLiteral(". ") + QCoreApplication::translate("kavel", meaning);
    else if (!failure.message.isEmpty())
        summary = could_not + QStringLiteral(": ") + failure.message;
    else
        summary = could_not + QLatin1Char('.');
    // The cause is added only after a table meaning, which is general and lacks the system's
    // reason.
    if (meaning && !failure.cause.isEmpty()) summary += QStringLiteral(" (%1)").arg(failure.cause);
    return {summary, failure.message};
}

}  // namespace kavel::gui
