// Help > Keyboard shortcuts: every action of the window that has keys, with
// its keys as this platform writes them, and the keys every list and field
// already knows.
#pragma once

#include <QDialog>
#include <QList>

class QAction;

namespace kavel::gui {

class shortcut_help : public QDialog {
    Q_OBJECT
   public:
    shortcut_help(const QList<QAction *> &actions, QWidget *parent);
};

}  // namespace kavel::gui
