/*
 * Keeps the full text and works out the cut version from the current width at each paint, so a
 * resize needs no bookkeeping. Measuring and painting both go through one_line, so the preferred
 * width matches what is drawn.
 */
#include "elided_label.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace kavel::gui {
namespace {

// Wide enough for a few letters and the ellipsis.
constexpr const char *k_shortest = "Mmm…";

QString one_line(const QString &text) {
    QString line = text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return line;
}

}  // namespace

elided_label::elided_label(Qt::TextElideMode mode, const char *name, QWidget *parent)
    : QWidget(parent), mode_(mode) {
    setObjectName(QLatin1String(name));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// Replaces the tooltip too, so a caller wanting a different one must set it after this call.
void elided_label::set_text(const QString &text) {
    text_ = text;
    setToolTip(text);
    updateGeometry();
    update();
}

QString elided_label::shown_text() const {
    return fontMetrics().elidedText(one_line(text_), mode_, contentsRect().width());
}

QSize elided_label::sizeHint() const {
    const QFontMetrics metrics = fontMetrics();
    return {metrics.horizontalAdvance(one_line(text_)), metrics.height()};
}

// Does not depend on the text, which lets a layout squeeze the label below its sizeHint.
QSize elided_label::minimumSizeHint() const {
    const QFontMetrics metrics = fontMetrics();
    return {metrics.horizontalAdvance(QString::fromUtf8(k_shortest)), metrics.height()};
}

void elided_label::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), Qt::AlignLeft | Qt::AlignVCenter, palette(),
                          isEnabled(), shown_text(), foregroundRole());
}

}  // namespace kavel::gui
