/*
 * Shows a flat list of versions, one selectable row at a time, and finds rows by the version text
 * stored under role_. Mouse, keyboard and select_version all change the current index, and
 * currentChanged turns that into current_version_changed. Taking the focus makes the first row
 * current if none is, so the outline from drawRow has a row to mark.
 */
#include "version_list_view.h"

#include <QFocusEvent>
#include <QHeaderView>
#include <QPainter>

namespace kavel::gui {
namespace {

constexpr int k_outline_width = 2;

}  // namespace

version_list_view::version_list_view(int role, const char *name, QWidget *parent)
    : QTreeView(parent), role_(role) {
    setObjectName(QLatin1String(name));
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    header()->setStretchLastSection(true);
}

QString version_list_view::current_version() const {
    const QModelIndex index = currentIndex();
    return index.isValid() ? index.data(role_).toString() : QString();
}

bool version_list_view::select_version(const QString &version) {
    if (!model() || version.isEmpty()) return false;
    for (int row = 0; row < model()->rowCount(); ++row) {
        const QModelIndex index = model()->index(row, 0);
        if (index.data(role_).toString() == version) {
            // In this selection mode making a row current also selects it. When no row matches,
            // the current row is left alone.
            setCurrentIndex(index);
            return true;
        }
    }
    return false;
}

void version_list_view::select_first_when_none() {
    // A row already current is kept, so returning to the list does not lose the user's place.
    if (!model() || currentIndex().isValid() || model()->rowCount() == 0) return;
    setCurrentIndex(model()->index(0, 0));
}

void version_list_view::focusInEvent(QFocusEvent *event) {
    // Done before the base class handles the event, so it already finds a current row.
    select_first_when_none();
    QTreeView::focusInEvent(event);
}

void version_list_view::currentChanged(const QModelIndex &current, const QModelIndex &previous) {
    QTreeView::currentChanged(current, previous);
    emit current_version_changed();
}

void version_list_view::drawRow(QPainter *painter, const QStyleOptionViewItem &option,
                                const QModelIndex &index) const {
    QTreeView::drawRow(painter, option, index);
    // Comparing row numbers is enough because the list has no nested rows.
    if (!hasFocus() || index.row() != currentIndex().row()) return;
    // The style draws its focus frame only after keyboard use, and some
    // draw none on a selected row: this outline shows in every style, in the
    // colour that stands out from the row's own.
    const bool selected = selectionModel() && selectionModel()->isSelected(index);
    painter->save();
    // A selected row is already filled with the highlight colour, so its outline takes the colour
    // of the text on it.
    QPen pen(palette().color(QPalette::Active,
                             selected ? QPalette::HighlightedText : QPalette::Highlight));
    pen.setWidth(k_outline_width);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    // Spans the viewport rather than the columns, so the outline stays whole when the list is
    // scrolled sideways.
    const QRect row(0, option.rect.top(), viewport()->width(), option.rect.height());
    // The pen is 2 wide and centred on the line, one pixel to each side; the inset of 1 keeps it
    // off the neighbouring rows.
    painter->drawRect(row.adjusted(1, 1, -1, -1));
    painter->restore();
}

}  // namespace kavel::gui
