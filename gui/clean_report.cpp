/*
 * Parses the report text and builds one status_message from it: a summary with counts, a line in
 * the details for each path, and a flag that is true when something went wrong. Text that is not a
 * JSON object goes to failure_text instead, so the caller gets the same kind of result either way.
 */
#include "clean_report.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <nlohmann/json.hpp>

#include "shown_path.h"
#include "transfer_text.h"

namespace kavel::gui {
namespace {

using json = nlohmann::json;

QString tr(const char *text, int n = -1) {
    return QCoreApplication::translate("kavel", text, nullptr, n);
}

QString string_member(const json &object, const char *key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                                 : QString();
}

// Returns a reference, so the fallback is a static array that outlives the call; otherwise the
// reference points into object, which must stay alive while it is used.
const json &array_member(const json &object, const char *key) {
    static const json empty = json::array();
    const auto it = object.find(key);
    return it != object.end() && it->is_array() ? *it : empty;
}

}  // namespace

status_message clean_report(const QByteArray &json_text, const library_failure &failure) {
    // With exceptions turned off, malformed text yields a discarded value, which fails is_object()
    // just as "null" does.
    const json report = json::parse(json_text.constData(), nullptr, false);
    if (!report.is_object()) {
        const failure_report told = failure_text(tr("clean up the storage root"), failure);
        return {told.summary, told.details, true};
    }
    QStringList details;
    for (const json &entry : array_member(report, "removed"))
        if (entry.is_object()) details << shown_path(string_member(entry, "path"));
    // Counted before the failed entries join the same list, or they would be counted as removed.
    const auto removed = static_cast<int>(details.size());
    const json &failed = array_member(report, "failed");
    for (const json &entry : failed)
        if (entry.is_object())
            details << tr("Not removed: %1 (%2)")
                           .arg(shown_path(string_member(entry, "path")),
                                string_member(entry, "reason"));
    const auto freed = report.value("bytes_freed", 0.0);
    QString text = removed == 0
                       ? tr("Nothing to clean up")
                       : tr("Removed %n leftover(s), %1 freed", removed).arg(size_text(freed));
    if (!failed.empty()) text += tr("; %n could not be removed", static_cast<int>(failed.size()));
    return {text, details.join(QLatin1Char('\n')), !failed.empty()};
}

}  // namespace kavel::gui
