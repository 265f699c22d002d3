/*
 * Rewrites the "(s)" of a source text according to the count, leaving other texts alone.
 */
#include "english_numerus.h"

#include <QCoreApplication>

namespace kavel::gui {

QString english_numerus::translate(const char *, const char *source_text, const char *,
                                   int n) const {
    // An empty result means no translation here; negative n means no count was given.
    if (n < 0 || !source_text) return {};
    QString text = QString::fromUtf8(source_text);
    if (!text.contains(QLatin1String("(s)"))) return {};
    // Qt fills in %n after this, as for any translation.
    return text.replace(QLatin1String("(s)"), n == 1 ? QString() : QStringLiteral("s"));
}

void install_english_numerus() {
    auto *translator = new english_numerus(QCoreApplication::instance());
    QCoreApplication::installTranslator(translator);
}

}  // namespace kavel::gui
