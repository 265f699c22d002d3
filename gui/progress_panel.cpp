#include "progress_panel.h"

#include <QAction>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <utility>

#include "install_job.h"
#include "transfer_text.h"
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
    connect(job, &install_job::progressed, this, &progress_panel::show_progress);
    connect(job, &install_job::finished, this, &progress_panel::end);
    watcher_.adopt(job);
    QMetaObject::invokeMethod(job, &install_job::start, Qt::QueuedConnection);

    bar_->setValue(0);
    bar_->setVisible(true);
    label_->setText(tr("Downloading %1").arg(version));
    cancel_button_->setVisible(true);
    cancel_button_->setEnabled(true);
    use_now_button_->setVisible(false);
    close_button_->setVisible(false);
    cancel_action_->setEnabled(true);
    setVisible(true);
}

void progress_panel::cancel() {
    if (!running()) return;
    cancel_button_->setEnabled(false);
    label_->setText(tr("Cancelling the install of %1…").arg(version_));
    QMetaObject::invokeMethod(install_.data(), &install_job::cancel, Qt::QueuedConnection);
}

void progress_panel::show_progress(double percent, double speed, bool unpacking) {
    if (!cancel_button_->isEnabled()) return;  // cancelling
    bar_->setValue(static_cast<int>(percent));
    label_->setText(unpacking ? tr("Unpacking %1").arg(version_)
                              : tr("Downloading %1 at %2").arg(version_, speed_text(speed)));
}

void progress_panel::end(bool installed, bool cancelled, const library_failure &failure) {
    if (install_) install_->deleteLater();
    install_ = nullptr;
    status_message message;
    if (installed) {
        message = {tr("Installed Python %1").arg(version_), {}, false};
        show_done(message.text);
    } else {
        if (cancelled) {
            message = {tr("Cancelled the install of Python %1").arg(version_), {}, false};
        } else {
            const failure_report report =
                failure_text(tr("install Python %1").arg(version_), failure);
            message = {report.summary, report.details, true};
        }
        close_row();
    }
    emit ended(version_, installed, cancelled, message);
}

void progress_panel::show_done(const QString &text) {
    label_->setText(text);
    bar_->setVisible(false);
    cancel_button_->setVisible(false);
    use_now_button_->setVisible(true);
    close_button_->setVisible(true);
    cancel_action_->setEnabled(true);
}

void progress_panel::close_row() {
    setVisible(false);
    cancel_action_->setEnabled(false);
}

}  // namespace kavel::gui
