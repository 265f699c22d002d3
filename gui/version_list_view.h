// A list of versions, one row each: the keyboard always lands on a row (the
// first when none is current), the current row is selected, and while the
// list has focus that row carries an outline in the highlight colour, so the
// list that keys act on can be seen at a glance.
#pragma once

#include <QString>
#include <QTreeView>

namespace kavel::gui {

class version_list_view : public QTreeView {
    Q_OBJECT
   public:
    // role: where the model keeps the version name of a row.
    version_list_view(int role, const char *name, QWidget *parent);

    // The current row's version; "" for none.
    QString current_version() const;
    // Makes version's row current; false when no row shows it.
    bool select_version(const QString &version);
    // Makes the first row current when no row is.
    void select_first_when_none();

   signals:
    void current_version_changed();

   protected:
    void focusInEvent(QFocusEvent *event) override;
    void drawRow(QPainter *painter, const QStyleOptionViewItem &option,
                 const QModelIndex &index) const override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;

   private:
    int role_;
};

}  // namespace kavel::gui
