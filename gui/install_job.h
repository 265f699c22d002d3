// One install in the install child (see install_child.h), watched from a
// thread other than the window's: the child's reports come back as signals,
// which reach the window queued on its own thread.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QString>
#include <optional>

#include "failure_text.h"
#include "install_report.h"

namespace kavel::gui {

struct install_outcome {
    bool installed = false;
    bool cancelled = false;
    library_failure failure;  // why it failed (neither installed nor cancelled)
    int verification = 0;     // KAVEL_ARCHIVE_*, when installed
    QString detail;           // the digest, or why there is none
};

class install_job : public QObject {
    Q_OBJECT
   public:
    // child_program is a kavel-gui binary to run with k_install_child_flag.
    install_job(QString child_program, QString root, QString version);
    // A running install is cancelled, and waited for a moment.
    ~install_job() override;

   public slots:
    void start();
    // Asks the child to stop; finished follows, with cancelled unless the
    // install was already complete.
    void cancel();
    // Cancels a running install and waits (a moment) until the child has
    // ended, with no signal. Called on the watcher thread, which started
    // the child: the child is killed when that thread ends.
    void end_now();

   signals:
    void progressed(const kavel::gui::install_progress &progress);
    void finished(const kavel::gui::install_outcome &outcome);

   private:
    void read_reports();
    void on_child_finished(int exit_code, QProcess::ExitStatus status);
    void on_child_error(QProcess::ProcessError error);
    void finish(install_outcome outcome);

    QString child_program_;
    QString root_;
    QString version_;
    QProcess *child_ = nullptr;
    QByteArray pending_;  // a report line not yet complete
    bool cancelled_ = false;
    bool done_ = false;
    bool succeeded_ = false;
    std::optional<library_failure> failure_;
    int verification_ = 0;
    QString detail_;
};

}  // namespace kavel::gui
