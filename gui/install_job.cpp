/*
 * Runs one install in a child process and turns its output lines into signals. start launches the
 * child, read_reports stores what it says as it arrives, and the outcome is decided only when the
 * process ends or fails to start. Both endings go through finish, which lets one outcome out.
 */
#include "install_job.h"

#include <QTimer>
#include <utility>

#include "child_lifetime.h"
#include "install_child.h"
#include "kavel.h"

namespace kavel::gui {
namespace {

// The library looks for a cancel at least once a second; a child that has
// not ended well after that is stuck, and is ended the hard way.
constexpr int k_cancel_grace_ms = 5000;

}  // namespace

install_job::install_job(QString child_program, QString root, QString version)
    : child_program_(std::move(child_program)),
      root_(std::move(root)),
      version_(std::move(version)) {}

install_job::~install_job() {
    end_now();
}

// Disconnects first, so the child's end does not come back as a finished signal. SIGTERM gives the
// child time to stop the library cleanly; only after the grace period is it killed.
void install_job::end_now() {
    if (!child_ || child_->state() == QProcess::NotRunning) return;
    child_->disconnect(this);
    child_->terminate();
    if (!child_->waitForFinished(k_cancel_grace_ms)) {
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
    child_->setChildProcessModifier(dies_with_parent());
    connect(child_, &QProcess::readyReadStandardOutput, this, &install_job::read_reports);
    connect(child_, &QProcess::finished, this, &install_job::on_child_finished);
    connect(child_, &QProcess::errorOccurred, this, &install_job::on_child_error);
    child_->start();
}

void install_job::cancel() {
    // Nothing to do before start, after the outcome, or on a second request, which would otherwise
    // start another timer.
    if (done_ || !child_ || cancelled_) return;
    cancelled_ = true;
    child_->terminate();
    // The child is the timer's context object, so the callback is dropped if the child is
    // destroyed first.
    QTimer::singleShot(k_cancel_grace_ms, child_, [child = child_] {
        if (child->state() != QProcess::NotRunning) child->kill();
    });
}

void install_job::read_reports() {
    // Output arrives in arbitrary pieces: after "ab\ncd" the line "ab" is handled and "cd" waits
    // in pending_ for its newline.
    pending_ += child_->readAllStandardOutput();
    qsizetype end = 0;
    while ((end = pending_.indexOf('\n')) >= 0) {
        const QByteArray line = pending_.left(end);
        pending_.remove(0, end + 1);
        const auto report = parse_install_report(std::string_view(line.constData(), line.size()));
        if (!report) continue;
        switch (report->type) {
            case install_report::kind::progress:
                // Progress still in the pipe after a cancel is not shown, but outcome lines are
                // still recorded.
                if (!cancelled_) emit progressed(report->progress);
                break;
            case install_report::kind::verified:
                verification_ = report->verification;
                detail_ = QString::fromStdString(report->detail);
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
    // Picks up output not yet read, since the last lines carry the outcome.
    read_reports();
    // Once the child has told its outcome, that outcome stands: an install
    // complete before the cancel came is installed.
    if (status == QProcess::NormalExit && exit_code == 0 && succeeded_)
        return finish({true, false, {}, verification_, detail_});
    // A child killed after the grace period leaves no failure line and counts as cancelled. A
    // different failure, such as a network error, is reported as that failure even though a cancel
    // was requested.
    if (cancelled_ && (!failure_ || failure_->category == KAVEL_ERROR_CANCELLED))
        return finish({false, true, {}, 0, {}});
    if (failure_) return finish({false, false, *failure_, 0, {}});
    finish({false,
            false,
            {KAVEL_ERROR_INTERNAL,
             tr("The install process ended unexpectedly (%1).")
                 .arg(status == QProcess::CrashExit ? tr("it crashed")
                                                    : tr("exit status %1").arg(exit_code)),
             {}},
            0,
            {}});
}

void install_job::on_child_error(QProcess::ProcessError error) {
    // A child that ran reports through on_child_finished.
    if (error != QProcess::FailedToStart) return;
    // No process ran, so on_child_finished will not be called and the outcome has to be given
    // here.
    finish({false,
            false,
            {KAVEL_ERROR_INTERNAL, tr("Cannot start the install process %1").arg(child_program_),
             child_->errorString()},
            0,
            {}});
}

void install_job::finish(install_outcome outcome) {
    if (done_) return;
    done_ = true;
    emit finished(outcome);
}

}  // namespace kavel::gui
