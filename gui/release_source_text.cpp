/*
 * Turns a release_list into the line and details the window shows about its origin. The reason for
 * a failed fetch is gathered first, then the kind of source picks the wording and the offline
 * mark, and the details are joined last.
 */
#include "release_source_text.h"

#include <QCoreApplication>

#include "transfer_text.h"

namespace kavel::gui {
namespace {

// A cache younger than this was, for the user, fetched just now.
constexpr qint64 k_just_now_seconds = 60;

// Stands in for QObject::tr in these free functions. A count of 0 or more fills %n and picks the
// plural form; -1 means the text has no count.
QString tr(const char *text, int n = -1) {
    return QCoreApplication::translate("kavel", text, nullptr, n);
}

QString fetched_when(const release_source &source) {
    // An age of 59 seconds, or none at all, reads as just now; 60 seconds is the first age spelled
    // out.
    if (!source.cache_age || *source.cache_age < k_just_now_seconds) return tr("fetched just now");
    return tr("fetched %1 ago").arg(duration_text(static_cast<double>(*source.cache_age)));
}

}  // namespace

source_report describe_source(const release_list &list) {
    const release_source &source = list.source;
    const int count = static_cast<int>(list.releases.size());
    source_report report;
    QStringList details;
    // The library's own failure takes precedence; the source's failure text is used when there is
    // none, so the same trouble is not told twice.
    if (list.failure) {
        const failure_report failure =
            failure_text(tr("fetch the release index from %1").arg(source.origin), *list.failure);
        details << failure.summary << failure.details;
    } else if (!source.failure.isEmpty()) {
        details << source.failure;
    }
    switch (source.source) {
        case release_source::kind::index:
            report.line = tr("%n release(s) from %1, fetched now", count).arg(source.origin);
            break;
        case release_source::kind::cache:
            // A cache counts as offline when a failure came with it; a cache used without one is
            // an ordinary answer.
            report.offline = !source.failure.isEmpty();
            report.line = report.offline
                              ? tr("Offline: %n cached release(s) from %1, %2; the release index "
                                   "could not be fetched",
                                   count)
                                    .arg(source.origin, fetched_when(source))
                              : tr("%n release(s) from %1, %2", count)
                                    .arg(source.origin, fetched_when(source));
            break;
        case release_source::kind::builtin:
            report.offline = true;
            // A server that replied with nothing usable is told apart from one that could not be
            // reached.
            report.line = source.answered ? tr("Offline: %n release(s) from the built-in table; %1 "
                                               "gave no usable release index",
                                               count)
                                                .arg(source.origin)
                                          : tr("Offline: %n release(s) from the built-in table; %1 "
                                               "could not be reached",
                                               count)
                                                .arg(source.origin);
            if (source.retry_in)
                details << tr("The index is asked again in %1; F5 asks now.")
                               .arg(duration_text(static_cast<double>(*source.retry_in)));
            break;
        // Also the state of a list whose info line never came or could not be read, since this is
        // the default kind.
        case release_source::kind::none:
            report.offline = true;
            report.line = source.failure.isEmpty() ? tr("No release list")
                                                   : tr("No release list: %1").arg(source.failure);
            break;
    }
    // Drops empty entries, which would show as blank lines once joined.
    details.removeAll(QString());
    report.details = details.join(QLatin1Char('\n'));
    return report;
}

}  // namespace kavel::gui
