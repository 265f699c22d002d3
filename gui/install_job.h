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

namespace kavel::gui {

class install_job : public QObject {
    Q_OBJECT
   public:
    // child_program is a kavel-gui binary to run with k_install_child_flag.
    install_job(QString child_program, QString root, QString version);
    ~install_job() override;

   public slots:
    void start();
    // Ends the child; finished(false, true, ...) follows, unless the child
    // has already told its outcome.
    void cancel();

   signals:
    // unpacking: false while the archive downloads, true once entries are
    // unpacked (speed is 0 then).
    void progressed(double percent, double speed, bool unpacking);
    // failure: why the install failed (empty when installed or cancelled).
    void finished(bool installed, bool cancelled, const kavel::gui::library_failure &failure);

   private:
    void read_reports();
    void on_child_finished(int exit_code, QProcess::ExitStatus status);
    void on_child_error(QProcess::ProcessError error);
    void finish(bool installed, const library_failure &failure);

    QString child_program_;
    QString root_;
    QString version_;
    QProcess *child_ = nullptr;
    QByteArray pending_;  // a report line not yet complete
    bool unpacking_ = false;
    bool cancelled_ = false;
    bool done_ = false;
    bool succeeded_ = false;
    std::optional<library_failure> failure_;
};

}  // namespace kavel::gui
