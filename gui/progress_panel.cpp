/*
 * Shows one install as a row that is started, followed and ended by signals. start hands a job to
 * the watcher thread; its progress and its outcome come back as signals to show_progress and end,
 * so the widgets are touched on the window's thread. install_ is the state: while it is set an
 * install runs and a further start is ignored. version_ outlives the job, since the done row and
 * its button still need the name.
 */
#include "progress_panel.h"

#include <QAction>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <utility>

#include "install_text.h"
#include "worker_thread.h"

namespace kavel::gui {
namespace {

constexpr int k_percent_max = 100;

}  // namespace

progress_panel::progress_panel(QString child_program, worker_thread &watcher, QWidget *parent)
    : QWidget(parent), child_program_(std::move(child_program)), watcher_(watcher) {
    setObjectName(QStringLiteral("progress_panel"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    label_ = new QLabel(this);
    label_->setObjectName(QStringLiteral("progress_label"));
    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("progress"));
    bar_->setRange(0, k_percent_max);
    bar_->setFormat(tr("%p %"));
    cancel_button_ = new QPushButton(tr("&Cancel"), this);
    cancel_button_->setObjectName(QStringLiteral("cancel"));
    cancel_button_->setToolTip(tr("Stop the install (Esc here)"));
    use_now_button_ = new QPushButton(tr("Use it no&w"), this);
    use_now_button_->setObjectName(QStringLiteral("use_now"));
    close_button_ = new QPushButton(tr("C&lose"), this);
    close_button_->setObjectName(QStringLiteral("close_progress"));
    layout->addWidget(label_, 1);
    layout->addWidget(bar_, 1);
    layout->addWidget(cancel_button_);
    layout->addWidget(use_now_button_);
    layout->addWidget(close_button_);
    setVisible(false);

    // Esc elsewhere belongs to the control that has focus (clearing a
    // field, closing a popup): here it cancels, or closes the done row.
    cancel_action_ = new QAction(tr("&Cancel the install"), this);
    cancel_action_->setShortcut(QKeySequence(Qt::Key_Escape));
    cancel_action_->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    cancel_action_->setEnabled(false);
    addAction(cancel_action_);

    connect(cancel_button_, &QPushButton::clicked, this, &progress_panel::cancel);
    connect(cancel_action_, &QAction::triggered, this, [this] {
        if (running())
            cancel();
        else
            close_row();
    });
    // The copy keeps the signal's argument intact should a slot start another install, which
    // assigns version_.
    connect(use_now_button_, &QPushButton::clicked, this, [this] {
        const QString version = version_;
        close_row();
        emit use_requested(version);
    });
    connect(close_button_, &QPushButton::clicked, this, &progress_panel::close_row);
}

QList<QWidget *> progress_panel::tab_chain() const {
    return {cancel_button_, use_now_button_, close_button_};
}

void progress_panel::start(const QString &root, const QString &version) {
    if (running()) return;
    auto *job = new install_job(child_program_, root, version);
    install_ = job;
    version_ = version;
    // Both signals are connected before the job is set going, so not even an immediate failure is
    // missed.
    connect(job, &install_job::progressed, this, &progress_panel::show_progress);
    connect(job, &install_job::finished, this, &progress_panel::end);
    watcher_.adopt(job);
    // Queued, so that the job starts from the event loop of its own thread and this call returns
    // at once.
    QMetaObject::invokeMethod(job, &install_job::start, Qt::QueuedConnection);

    bar_->setRange(0, k_percent_max);
    bar_->setValue(0);
    bar_->setVisible(true);
    label_->setText(tr("Starting the install of %1").arg(version));
    label_->setToolTip({});
    cancel_button_->setVisible(true);
    cancel_button_->setEnabled(true);
    use_now_button_->setVisible(false);
    close_button_->setVisible(false);
    cancel_action_->setEnabled(true);
    setVisible(true);
}

void progress_panel::cancel() {
    if (!running()) return;
    // The disabled button is also the mark that cancelling has begun: show_progress reads it, and
    // start enables it again.
    cancel_button_->setEnabled(false);
    label_->setText(tr("Cancelling the install of %1…").arg(version_));
    // This only asks. The row stays until the job reports its outcome, and an install that
    // completed first still ends as installed.
    QMetaObject::invokeMethod(install_.data(), &install_job::cancel, Qt::QueuedConnection);
}

void progress_panel::end_now() {
    if (!running()) return;
    // Blocks the caller until the job's end_now returns, so it must not be called on the job's own
    // thread, where it would deadlock. install_ may still be set afterwards, as end runs only once
    // the finished signal is delivered.
    QMetaObject::invokeMethod(install_.data(), &install_job::end_now, Qt::BlockingQueuedConnection);
}

void progress_panel::show_progress(const install_progress &progress) {
    // Progress already queued when cancel was called would otherwise overwrite the "Cancelling"
    // text.
    if (!cancel_button_->isEnabled()) return;  // cancelling
    const bool counted = progress.total > 0;
    // Without a total the bar only says that something is going on.
    bar_->setRange(0, counted ? k_percent_max : 0);
    // The cast cuts any fraction, so 41.9 would show as 41.
    bar_->setValue(static_cast<int>(progress.percent));
    label_->setText(progress_text(version_, progress));
}

void progress_panel::end(const install_outcome &outcome) {
    // deleteLater leaves the deletion to the job's own thread. install_ is cleared before ended is
    // emitted, so a slot of that signal finds running() false and may start the next install.
    if (install_) install_->deleteLater();
    install_ = nullptr;
    status_message message;
    if (outcome.installed) {
        message = installed_message(version_, outcome);
        show_done(message);
    } else {
        if (outcome.cancelled) {
            message = {
                tr("Cancelled the install of Python %1; nothing of it was kept").arg(version_),
                {},
                false};
        } else {
            const failure_report report =
                failure_text(tr("install Python %1").arg(version_), outcome.failure);
            message = {report.summary, report.details, true};
        }
        // A cancelled or failed install leaves no row behind; its text reaches the user through
        // the message that ended carries.
        close_row();
    }
    emit ended(version_, outcome.installed, outcome.cancelled, message);
}

void progress_panel::show_done(const status_message &message) {
    label_->setText(message.text);
    label_->setToolTip(message.details);
    bar_->setVisible(false);
    cancel_button_->setVisible(false);
    use_now_button_->setVisible(true);
    close_button_->setVisible(true);
    // With install_ cleared, Esc now closes the row instead of cancelling.
    cancel_action_->setEnabled(true);
}

void progress_panel::close_row() {
    setVisible(false);
    cancel_action_->setEnabled(false);
}

}  // namespace kavel::gui
