/*
 * Shows the installed versions in a list and runs use, uninstall and enable pip on them. Buttons,
 * shortcuts and activating a row lead to the same handlers, which read the selection when
 * triggered and hand one library call to run(). Its outcome comes back as a message signal
 * followed by changed. The panel does not edit its list after a call: the owner answers changed
 * with set_installed, which puts the selection back.
 */
#include "installed_panel.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <utility>

#include "installed_model.h"
#include "kavel.h"
#include "operation_outcome.h"
#include "version_list_view.h"
#include "worker_thread.h"

namespace kavel::gui {

installed_panel::installed_panel(worker_thread &library, QWidget *parent)
    : QGroupBox(tr("Installed versions"), parent),
      library_(library),
      model_(new installed_model(this)) {
    auto *layout = new QVBoxLayout(this);
    view_ = new version_list_view(installed_model::version_role, "installed", this);
    view_->setModel(model_);
    view_->header()->setSectionResizeMode(installed_model::version_column,
                                          QHeaderView::ResizeToContents);
    layout->addWidget(view_, 1);

    auto *buttons = new QHBoxLayout;
    use_button_ = new QPushButton(tr("&Use"), this);
    use_button_->setObjectName(QStringLiteral("use"));
    use_button_->setToolTip(tr("Make the selected version the active one (Ctrl+Return)"));
    uninstall_button_ = new QPushButton(tr("U&ninstall…"), this);
    uninstall_button_->setObjectName(QStringLiteral("uninstall"));
    uninstall_button_->setToolTip(tr("Remove the selected version (Delete in the list)"));
    enable_pip_button_ = new QPushButton(tr("Enable &pip"), this);
    enable_pip_button_->setObjectName(QStringLiteral("enable_pip"));
    enable_pip_button_->setToolTip(
        tr("Turn on site imports, which pip needs, in the selected version (Ctrl+P)"));
    buttons->addStretch(1);
    buttons->addWidget(use_button_);
    buttons->addWidget(uninstall_button_);
    buttons->addWidget(enable_pip_button_);
    layout->addLayout(buttons);

    // The actions are only created here; main_window puts them into its menus, and adds this one
    // and enable pip to itself so that their shortcuts work outside the list.
    use_action_ = new QAction(tr("&Use the selected version"), this);
    use_action_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
    // Delete is a text field's own key: it uninstalls only from the list.
    uninstall_action_ = new QAction(tr("U&ninstall the selected version…"), this);
    uninstall_action_->setShortcut(QKeySequence(Qt::Key_Delete));
    // The default context would take the key anywhere in the window. This one needs the focus on
    // the widget that holds the action, so the action is added to the view.
    uninstall_action_->setShortcutContext(Qt::WidgetShortcut);
    view_->addAction(uninstall_action_);
    enable_pip_action_ = new QAction(tr("Enable &pip in the selected version"), this);
    enable_pip_action_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));

    // Reads the selection when triggered, not now, and ignores the arguments of the signals it is
    // connected to.
    auto use_selected = [this] { use_version(selected_version()); };
    connect(view_, &version_list_view::current_version_changed, this,
            &installed_panel::update_actions);
    connect(view_, &QAbstractItemView::activated, this, use_selected);
    connect(use_button_, &QPushButton::clicked, this, use_selected);
    connect(use_action_, &QAction::triggered, this, use_selected);
    connect(uninstall_button_, &QPushButton::clicked, this, &installed_panel::uninstall_selected);
    connect(uninstall_action_, &QAction::triggered, this, &installed_panel::uninstall_selected);
    connect(enable_pip_button_, &QPushButton::clicked, this, &installed_panel::enable_pip_selected);
    connect(enable_pip_action_, &QAction::triggered, this, &installed_panel::enable_pip_selected);
    update_actions();
}

QList<QWidget *> installed_panel::tab_chain() const {
    return {view_, use_button_, uninstall_button_, enable_pip_button_};
}

void installed_panel::set_installed(std::vector<installed_version> installed) {
    // Must be read before the model is reset, which clears the view's current row.
    const QString selected = selected_version();
    model_->set_installed(std::move(installed));
    // A version that is gone, such as one just uninstalled, cannot be selected again, so the view
    // is asked to fall back on another row.
    if (!view_->select_version(selected)) view_->select_first_when_none();
    update_actions();
}

QString installed_panel::selected_version() const {
    return view_->current_version();
}

void installed_panel::select_version(const QString &version) {
    view_->select_version(version);
}

void installed_panel::update_actions() {
    // The three operations all need a version, so one test switches their buttons and actions
    // together.
    const bool selected = !selected_version().isEmpty();
    for (QPushButton *button : {use_button_, uninstall_button_, enable_pip_button_})
        button->setEnabled(selected);
    for (QAction *action : {use_action_, uninstall_action_, enable_pip_action_})
        action->setEnabled(selected);
}

// The call is copied and runs later on the library thread, so it must own the data it uses. Its
// operation_outcome then goes to the second function, which words it as a message: done_text on
// success, or a report built from action on failure.
template <typename Call>
void installed_panel::run(Call call, const QString &action, const QString &done_text) {
    library_.call(
        this, [call]() mutable { return run_operation(call); },
        [this, action, done_text](const operation_outcome &outcome) {
            if (outcome.ok) {
                emit message({done_text, {}, false});
            } else {
                const failure_report report = failure_text(action, outcome.failure);
                emit message({report.summary, report.details, true});
            }
            // Sent after a failure too, as the call may have changed the installed versions before
            // it stopped.
            emit changed();
        });
}

void installed_panel::use_version(const QString &version) {
    if (version.isEmpty()) return;
    // The lambda owns the UTF-8 bytes, so the pointer from constData() still holds when the call
    // runs on the other thread.
    run([name = version.toUtf8()] { return kavel_use(name.constData()); },
        tr("use Python %1").arg(version), tr("Now using Python %1").arg(version));
}

void installed_panel::uninstall_selected() {
    // Taken once before asking: exec() goes on handling events, so the list and its selection can
    // change while the question is open.
    const QString version = selected_version();
    if (version.isEmpty()) return;
    QMessageBox question(QMessageBox::Question, tr("Uninstall Python %1").arg(version),
                         tr("Remove Python %1 and everything installed into it?").arg(version),
                         QMessageBox::NoButton, this);
    question.setObjectName(QStringLiteral("confirm_uninstall"));
    question.setInformativeText(
        tr("The downloaded archive is kept, so installing it again needs no download."));
    QPushButton *uninstall = question.addButton(tr("&Uninstall"), QMessageBox::DestructiveRole);
    uninstall->setObjectName(QStringLiteral("confirm"));
    // Return then cancels, so removing takes a deliberate choice.
    question.setDefaultButton(question.addButton(QMessageBox::Cancel));
    question.exec();
    if (question.clickedButton() != uninstall) return;
    // Asked before the call, while the model still lists the version.
    const bool was_active = version == model_->active();
    run([name = version.toUtf8()] { return kavel_uninstall(name.constData()); },
        tr("uninstall Python %1").arg(version),
        was_active ? tr("Uninstalled Python %1; no version is active now").arg(version)
                   : tr("Uninstalled Python %1").arg(version));
}

void installed_panel::enable_pip_selected() {
    const QString version = selected_version();
    if (version.isEmpty()) return;
    run([name = version.toUtf8()] { return kavel_enable_pip(name.constData()); },
        tr("enable site imports in Python %1").arg(version),
        tr("Enabled site imports for Python %1").arg(version));
}

}  // namespace kavel::gui
