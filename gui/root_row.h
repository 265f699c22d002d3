// The window's storage root line: the root in use, as the library names it,
// and Change…, which takes a new root only once the library has checked it
// (a file, or a folder that cannot be written, is refused at once and the
// root in use stays).
#pragma once

#include <QString>
#include <QWidget>

#include "status_line.h"

class QPushButton;

namespace kavel::gui {

class elided_label;
class worker_thread;

class root_row : public QWidget {
    Q_OBJECT
   public:
    // Calls the library on library, which must outlive the row's calls.
    root_row(worker_thread &library, QWidget *parent);

    // Checks root ("" for the library's default) and initialises the
    // library on it; root_changed follows, or a failure message.
    void use_root(const QString &root);
    // As passed to use_root: "" for the default.
    const QString &root() const { return root_; }
    // Asks for a folder with a dialog.
    void choose_root();
    QPushButton *change_button() const { return change_; }

   signals:
    void root_changed(const QString &root);
    void message(const kavel::gui::status_message &message);

   private:
    worker_thread &library_;
    QString root_;
    QString in_use_;  // the library's absolute path of it
    bool have_root_ = false;

    elided_label *label_ = nullptr;
    QPushButton *change_ = nullptr;
};

}  // namespace kavel::gui
