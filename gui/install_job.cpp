#include "install_job.h"

#include <signal.h>
#include <sys/prctl.h>

#include <utility>

#include "install_child.h"
#include "install_report.h"
#include "kavel.h"

namespace kavel::gui {

install_job::install_job(QString child_program, QString root, QString version)
    : child_program_(std::move(child_program)),
      root_(std::move(root)),
      version_(std::move(version)) {}

install_job::~install_job() {
    if (child_ && child_->state() != QProcess::NotRunning) {
        child_->disconnect(this);
        child_->kill();
        child_->waitForFinished();
    }
}

void install_job::start() {
    child_ = new QProcess(this);
    child_->setProgram(child_program_);
    child_->setArguments({QString::fromLatin1(k_install_child_flag), root_, version_});
    child_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child_->setStandardInputFile(QProcess::nullDevice());
    // Should kavel-gui itself die, the install goes with it rather than
    // going on unseen.
    child_->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    connect(child_, &QProcess::readyReadStandardOutput, this, &install_job::read_reports);
    connect(child_, &QProcess::finished, this, &install_job::on_child_finished);
    connect(child_, &QProcess::errorOccurred, this, &install_job::on_child_error);
    child_->start();
}

void install_job::cancel() {
    // Once the child has told its outcome, that outcome stands.
    if (done_ || !child_ || succeeded_ || failure_) return;
    cancelled_ = true;
    child_->kill();
}

void install_job::read_reports() {
    pending_ += child_->readAllStandardOutput();
    qsizetype end = 0;
    while ((end = pending_.indexOf('\n')) >= 0) {
        const QByteArray line = pending_.left(end);
        pending_.remove(0, end + 1);
        const auto report = parse_install_report(std::string_view(line.constData(), line.size()));
        if (!report || cancelled_) continue;
        switch (report->type) {
            case install_report::kind::progress:
                if (report->speed == 0 && report->percent > 0) unpacking_ = true;
                emit progressed(report->percent, report->speed, unpacking_);
                break;
            case install_report::kind::ok:
                succeeded_ = true;
                break;
            case install_report::kind::failed:
                failure_ = library_failure{report->failure.category,
                                           QString::fromStdString(report->failure.message),
                                           QString::fromStdString(report->failure.cause)};
                break;
        }
    }
}

void install_job::on_child_finished(int exit_code, QProcess::ExitStatus status) {
    read_reports();
    if (cancelled_) return finish(false, {});
    if (status == QProcess::NormalExit && exit_code == 0 && succeeded_) return finish(true, {});
    if (failure_) return finish(false, *failure_);
    finish(false, {KAVEL_ERROR_INTERNAL,
                   tr("The install process ended unexpectedly (%1).")
                       .arg(status == QProcess::CrashExit ? tr("it crashed")
                                                          : tr("exit status %1").arg(exit_code)),
                   {}});
}

void install_job::on_child_error(QProcess::ProcessError error) {
    // A child that ran reports through on_child_finished.
    if (error != QProcess::FailedToStart) return;
    finish(false,
           {KAVEL_ERROR_INTERNAL, tr("Cannot start the install process %1").arg(child_program_),
            child_->errorString()});
}

void install_job::finish(bool installed, const library_failure &failure) {
    if (done_) return;
    done_ = true;
    emit finished(installed, cancelled_, failure);
}

}  // namespace kavel::gui
