// The window's install row: while an install runs, what it is doing (the
// phase; bytes, total, speed and time left while downloading) and Cancel;
// once it has succeeded, what was installed, whether its SHA-256 matched the
// published one, and "Use it now". The install runs in an install child
// watched by an install_job on the watcher thread.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include "failure_text.h"
#include "install_job.h"
#include "status_line.h"

class QAction;
class QLabel;
class QProgressBar;
class QPushButton;

namespace kavel::gui {

class worker_thread;

class progress_panel : public QWidget {
    Q_OBJECT
   public:
    // child_program is the kavel-gui binary that runs installs; watcher
    // must outlive the installs (the window stops it before its widgets go).
    progress_panel(QString child_program, worker_thread &watcher, QWidget *parent);

    void start(const QString &root, const QString &version);
    bool running() const { return !install_.isNull(); }
    const QString &version() const { return version_; }
    void cancel();
    // Cancels a running install and waits until it has ended: before the
    // window goes.
    void end_now();

    // Esc: only while the row has focus.
    QAction *cancel_action() const { return cancel_action_; }
    QList<QWidget *> tab_chain() const;

   signals:
    void ended(const QString &version, bool installed, bool cancelled,
               const kavel::gui::status_message &message);
    void use_requested(const QString &version);

   private:
    void show_progress(const install_progress &progress);
    void end(const install_outcome &outcome);
    void show_done(const status_message &message);
    void close_row();

    QString child_program_;
    worker_thread &watcher_;
    QPointer<install_job> install_;
    QString version_;

    QLabel *label_ = nullptr;
    QProgressBar *bar_ = nullptr;
    QPushButton *cancel_button_ = nullptr;
    QPushButton *use_now_button_ = nullptr;
    QPushButton *close_button_ = nullptr;
    QAction *cancel_action_ = nullptr;
};

}  // namespace kavel::gui
