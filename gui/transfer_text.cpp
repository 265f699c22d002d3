/*
 * Writes byte counts, speeds and durations as short translated texts. size_text and speed_text
 * each hand scaled a value in bytes and a table of unit patterns, and time_left_text works out
 * seconds and passes them to duration_text.
 */
#include "transfer_text.h"

#include <QCoreApplication>
#include <algorithm>
#include <cmath>

namespace kavel::gui {
namespace {

constexpr double k_unit = 1024;
constexpr int k_minute = 60;
constexpr int k_hour = 60 * k_minute;

QString tr(const char *text) {
    return QCoreApplication::translate("kavel", text);
}

// One decimal below 10 units, none above: "3.2 MiB", "48 KiB".
QString scaled(double value, const char *const units[], int unit_count) {
    int unit = 0;
    // Stops at the last unit, so larger values just grow in number: 5000 GiB stays in GiB. 1536
    // bytes are divided once and give "1.5 KiB".
    while (value >= k_unit && unit + 1 < unit_count) {
        value /= k_unit;
        ++unit;
    }
    const int decimals = unit == 0 || value >= 10 ? 0 : 1;
    return tr(units[unit]).arg(QString::number(value, 'f', decimals));
}

}  // namespace

QString size_text(double bytes) {
    // The macro only marks the patterns for translation; scaled translates the chosen one on each
    // call, so the static table holds no fixed language.
    static const char *const units[] = {
        QT_TRANSLATE_NOOP("kavel", "%1 B"), QT_TRANSLATE_NOOP("kavel", "%1 KiB"),
        QT_TRANSLATE_NOOP("kavel", "%1 MiB"), QT_TRANSLATE_NOOP("kavel", "%1 GiB")};
    return scaled(std::max(bytes, 0.0), units, 4);
}

QString speed_text(double mib_per_second) {
    static const char *const units[] = {
        QT_TRANSLATE_NOOP("kavel", "%1 B/s"), QT_TRANSLATE_NOOP("kavel", "%1 KiB/s"),
        QT_TRANSLATE_NOOP("kavel", "%1 MiB/s"), QT_TRANSLATE_NOOP("kavel", "%1 GiB/s")};
    // Back to bytes per second first, so slow transfers get a small unit: 0.5 becomes 524288 and
    // reads "512 KiB/s".
    return scaled(std::max(mib_per_second, 0.0) * k_unit * k_unit, units, 4);
}

QString duration_text(double seconds) {
    if (seconds < 1) return tr("less than a second");
    // Rounded up before the unit is chosen, so 59.2 becomes 60 and reads "1 min 0 s".
    const auto whole = static_cast<long long>(std::ceil(seconds));
    if (whole < k_minute) return tr("%1 s").arg(whole);
    if (whole < k_hour) return tr("%1 min %2 s").arg(whole / k_minute).arg(whole % k_minute);
    // Seconds are dropped from an hour on: 3725 gives "1 h 2 min".
    return tr("%1 h %2 min").arg(whole / k_hour).arg(whole % k_hour / k_minute);
}

QString time_left_text(double done_bytes, double total_bytes, double mib_per_second) {
    if (total_bytes <= 0 || mib_per_second <= 0 || done_bytes > total_bytes) return {};
    const double seconds = (total_bytes - done_bytes) / (mib_per_second * k_unit * k_unit);
    return tr("%1 left").arg(duration_text(seconds));
}

}  // namespace kavel::gui
