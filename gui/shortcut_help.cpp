/*
 * Builds a read-only, two-column table of keys and what they do, with a Close button below. Rows
 * come first from the actions that have a shortcut, then from fixed texts for keys that belong to
 * no action in the list. The dialog is filled once, in the constructor, so later changes to an
 * action's shortcut do not appear in it.
 */
#include "shortcut_help.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kavel::gui {
namespace {

// Room beside the table for the frame and a scroll bar.
constexpr int k_width_margin = 60;
constexpr int k_height = 420;

QString plain_text(const QAction *action) {
    // The ampersand marks the underlined letter in a menu or button; in a table cell it would show
    // as it is.
    QString text = action->text();
    text.remove(QLatin1Char('&'));
    return text;
}

}  // namespace

shortcut_help::shortcut_help(const QList<QAction *> &actions, QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("shortcut_help"));
    setWindowTitle(tr("Keyboard shortcuts"));
    auto *layout = new QVBoxLayout(this);
    auto *table = new QTableWidget(0, 2, this);
    table->setObjectName(QStringLiteral("shortcuts"));
    table->setHorizontalHeaderLabels({tr("Keys"), tr("Does")});
    table->verticalHeader()->setVisible(false);
    table->horizontalHeader()->setStretchLastSection(true);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The row must exist before setItem can fill it; the table then owns both items.
    auto add_row = [table](const QString &keys, const QString &does) {
        const int row = table->rowCount();
        table->insertRow(row);
        table->setItem(row, 0, new QTableWidgetItem(keys));
        table->setItem(row, 1, new QTableWidgetItem(does));
    };
    for (const QAction *action : actions)
        if (!action->shortcut().isEmpty())
            add_row(action->shortcut().toString(QKeySequence::NativeText), plain_text(action));
    // These texts are not derived from anything, so a change in how the keys behave has to be
    // repeated here.
    add_row(tr("Tab, Shift+Tab"), tr("Move between the controls"));
    add_row(tr("Alt+underlined letter"), tr("Press that button or go to that field"));
    add_row(tr("Enter"), tr("In the release list or filter: install; in the installed list: use"));
    table->resizeColumnsToContents();
    layout->addWidget(table);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setText(tr("&Close"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // Comes after resizeColumnsToContents, since the width is taken from the length of the header.
    resize(table->horizontalHeader()->length() + k_width_margin, k_height);
}

}  // namespace kavel::gui
