/*
 * Builds the window and joins its panels: a signal from one becomes a call on another. A changed
 * root leads to refresh(), which starts the release fetch and has the installed versions listed;
 * that list then goes to three panels. start_install and end_install bracket an install and keep
 * the root fixed in between. Listing and cleaning call the library through library_, and the
 * results come back to the window. After construction root_ holds the storage root, so the methods
 * ask it and not options_.
 */
#include "main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QKeySequence>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QVBoxLayout>
#include <utility>

#include "clean_report.h"
#include "installed_panel.h"
#include "kavel.h"
#include "progress_panel.h"
#include "project_panel.h"
#include "release_fetch.h"
#include "releases_panel.h"
#include "root_row.h"
#include "shortcut_help.h"
#include "window_placement.h"
#include "worker_thread.h"

namespace kavel::gui {
namespace {

// What the window asks for on a screen with room to spare.
constexpr QSize k_preferred_size(940, 640);

}  // namespace

// The order counts: the panels take the two workers and build_widgets connects fetch_, so these
// come first. The menus and the tab order then use the panels' actions and widgets. The root is
// set last, when the connections that answer root_ are in place.
main_window::main_window(window_options options, QWidget *parent)
    : QMainWindow(parent),
      options_(std::move(options)),
      library_(new worker_thread(QStringLiteral("kavel library"), [] { kavel_cleanup(); })),
      install_watcher_(new worker_thread(QStringLiteral("kavel install watcher"))) {
    setWindowTitle(tr("kavel"));
    fetch_ = new release_fetch(options_.child_program, this);
    build_widgets();
    build_menus();
    set_tab_order();
    place_window(*this, k_preferred_size);
    set_storage_root(options_.root);
}

// This body runs before the members and child widgets are destroyed, so progress_ can still be
// used.
main_window::~main_window() {
    // The library's cancel leaves no partial download behind.
    progress_->end_now();
}

void main_window::build_widgets() {
    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);

    auto *lists = new QSplitter(Qt::Horizontal, central);
    releases_ = new releases_panel(*library_, lists);
    installed_ = new installed_panel(*library_, lists);
    lists->addWidget(releases_);
    lists->addWidget(installed_);
    lists->setChildrenCollapsible(false);
    layout->addWidget(lists, 1);

    project_ = new project_panel(*library_, central);
    layout->addWidget(project_);
    progress_ = new progress_panel(options_.child_program, *install_watcher_, central);
    layout->addWidget(progress_);

    root_ = new root_row(*library_, central);
    layout->addWidget(root_);
    setCentralWidget(central);

    message_ = new status_line(this);
    statusBar()->addWidget(message_, 1);

    connect(fetch_, &release_fetch::fetched, releases_, &releases_panel::show_releases);
    connect(fetch_, &release_fetch::failed, releases_, &releases_panel::show_fetch_failure);
    connect(releases_, &releases_panel::list_shown, this, &main_window::releases_shown);
    connect(releases_, &releases_panel::listed, this,
            [this](const QString &text, const QString &details, bool failure) {
                show_message({text, details, failure});
            });
    // Passes true for a refresh the user asked for; a change of root passes false.
    connect(releases_, &releases_panel::refresh_requested, this, [this] { refresh(true); });
    connect(releases_, &releases_panel::install_requested, this, &main_window::start_install);
    connect(installed_, &installed_panel::changed, this, &main_window::refresh_installed);
    connect(installed_, &installed_panel::message, this, &main_window::show_message);
    connect(project_, &project_panel::project_shown, this, &main_window::project_shown);
    connect(project_, &project_panel::message, this, &main_window::show_message);
    connect(project_, &project_panel::install_requested, this,
            [this](const QString &request) { releases_->show_request(request, true); });
    connect(progress_, &progress_panel::ended, this, &main_window::end_install);
    connect(progress_, &progress_panel::use_requested, installed_, &installed_panel::use_version);
    connect(root_, &root_row::message, this, &main_window::show_message);
    // The lists shown belong to the old root, so they are refreshed before the change is passed
    // on; main connects save_storage_root to that signal.
    connect(root_, &root_row::root_changed, this, [this](const QString &root) {
        refresh(false);
        emit storage_root_changed(root);
    });
}

void main_window::build_menus() {
    // Puts the action on the window as well as in the menu, so its shortcut works wherever the
    // focus is in the window.
    auto add = [this](QMenu *menu, QAction *action) {
        menu->addAction(action);
        addAction(action);
    };
    // The slot may be a lambda or a member function; with this as context, the connection ends
    // with the window.
    auto make = [this](const QString &text, const QKeySequence &keys, auto slot) {
        auto *action = new QAction(text, this);
        action->setShortcut(keys);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    filter_action_ = make(tr("&Filter the releases"), QKeySequence(Qt::CTRL | Qt::Key_F),
                          [this] { releases_->focus_filter(); });
    change_root_action_ =
        make(tr("Change the &storage root…"), QKeySequence(), [this] { root_->choose_root(); });
    quit_action_ = make(tr("&Quit"), QKeySequence(Qt::CTRL | Qt::Key_Q), &QWidget::close);
    shortcuts_action_ =
        make(tr("&Keyboard shortcuts"), QKeySequence(Qt::Key_F1), &main_window::show_shortcuts);

    QMenu *file = menuBar()->addMenu(tr("&File"));
    add(file, project_->choose_action());
    add(file, change_root_action_);
    file->addSeparator();
    // 0 leaves out the flag for every archive, so this entry runs without asking first.
    QAction *clean = make(tr("&Clean up leftovers"), QKeySequence(), [this] { clean_up(0); });
    clean->setObjectName(QStringLiteral("clean"));
    clean->setToolTip(
        tr("Remove unfinished downloads, staged trees and the archives of versions "
           "no longer installed"));
    add(file, clean);
    QAction *clean_all = make(tr("Remove every &kept archive…"), QKeySequence(), [this] {
        if (confirm_removing_archives()) clean_up(KAVEL_CLEAN_ALL_ARCHIVES);
    });
    clean_all->setObjectName(QStringLiteral("clean_all"));
    add(file, clean_all);
    file->addSeparator();
    add(file, quit_action_);

    QMenu *versions = menuBar()->addMenu(tr("&Versions"));
    add(versions, releases_->install_action());
    add(versions, releases_->refresh_action());
    add(versions, filter_action_);
    versions->addSeparator();
    add(versions, installed_->use_action());
    versions->addAction(installed_->uninstall_action());  // Delete acts in the list only
    add(versions, installed_->enable_pip_action());
    versions->addSeparator();
    add(versions, project_->create_action());

    QMenu *help = menuBar()->addMenu(tr("&Help"));
    add(help, shortcuts_action_);
    add(help, make(tr("&About kavel-gui"), QKeySequence(), &main_window::show_about));
}

// Feeds the shortcut dialog. The list is kept by hand: an action with a new shortcut appears there
// only once it is added here. Entries made with an empty key sequence, such as the cleaning ones,
// are left out.
QList<QAction *> main_window::keyed_actions() const {
    return {releases_->install_action(),
            releases_->refresh_action(),
            filter_action_,
            installed_->use_action(),
            installed_->uninstall_action(),
            installed_->enable_pip_action(),
            project_->choose_action(),
            project_->create_action(),
            progress_->cancel_action(),
            shortcuts_action_,
            quit_action_};
}

void main_window::set_tab_order() {
    QList<QWidget *> chain = releases_->tab_chain();
    chain += installed_->tab_chain();
    chain += project_->tab_chain();
    chain += progress_->tab_chain();
    chain += root_->change_button();
    // Links each widget to the next: for A, B and C it sets A to B, then B to C. The bound i + 1 <
    // size() stops before the last one, which has no follower.
    for (qsizetype i = 0; i + 1 < chain.size(); ++i) setTabOrder(chain[i], chain[i + 1]);
}

void main_window::set_storage_root(const QString &root) {
    root_->use_root(root);
}

const QString &main_window::storage_root() const {
    return root_->root();
}

void main_window::refresh(bool fetch_now) {
    // Comes before the fetch starts, so that a quick answer is not covered by the fetching state.
    releases_->show_fetching();
    fetch_->start(root_->root(), fetch_now);
    // The installed list does not depend on the fetch, so a slow or failed one does not hold it
    // back.
    refresh_installed();
}

void main_window::refresh_installed() {
    // The JSON is parsed within the library's work, so the window receives records of its own and
    // no pointer into the library's text.
    library_->call(
        this, [] { return parse_installed(kavel_list_installed_json()); },
        [this](std::vector<installed_version> installed) {
            releases_->set_installed(installed);
            project_->set_installed(installed);
            // Comes last because the move gives the list away; the two calls above need it whole.
            installed_->set_installed(std::move(installed));
            emit installed_shown();
        });
}

void main_window::show_message(const status_message &message) {
    message_->show_message(message);
    emit message_shown(message.text);
}

void main_window::start_install(const QString &version) {
    // One install at a time: a second request is dropped without a message.
    if (progress_->running()) return;
    progress_->start(root_->root(), version);
    releases_->set_install_running(true);
    set_root_changeable(false);
    show_message({tr("Installing Python %1…").arg(version), {}, false});
}

// Undoes the locks of start_install, whether the version was installed or not. They are lifted
// before install_ended goes out, so its receivers find a window that can start the next install.
void main_window::end_install(const QString &, bool installed, bool cancelled,
                              const status_message &message) {
    releases_->set_install_running(false);
    set_root_changeable(true);
    show_message(message);
    refresh_installed();
    emit install_ended(installed, cancelled);
}

// An install runs in the root it started in: choosing another meanwhile
// would list one root while the version lands in the other.
void main_window::set_root_changeable(bool changeable) {
    // The menu entry and the row's button lead to the same choice, so they are locked and freed
    // together.
    change_root_action_->setEnabled(changeable);
    root_->change_button()->setEnabled(changeable);
}

void main_window::set_project_dir(const QString &dir) {
    project_->set_project_dir(dir);
}

void main_window::show_shortcuts() {
    shortcut_help dialog(keyed_actions(), this);
    dialog.exec();
}

void main_window::show_about() {
    QMessageBox::about(
        this, tr("About kavel-gui"),
        tr("kavel-gui %1, on libkavel %2.\nInstalls, switches between and uses "
           "several Python versions.")
            .arg(QApplication::applicationVersion(), QString::fromUtf8(kavel_library_version())));
}

void main_window::clean_up(int flags) {
    library_->call(
        this,
        [flags] {
            // Copied into a QByteArray, so the result no longer hangs on the library's text when
            // it reaches the window.
            const QByteArray report(kavel_clean_json(flags));
            // The text "null" stands for a failed cleaning. The reason is fetched in the same
            // piece of work, before a later call on this thread can set another last failure.
            return std::make_pair(report,
                                  report == "null" ? last_library_failure() : library_failure{});
        },
        [this](const std::pair<QByteArray, library_failure> &result) {
            show_message(clean_report(result.first, result.second));
        });
}

bool main_window::confirm_removing_archives() {
    QMessageBox question(QMessageBox::Question, tr("Remove every kept archive"),
                         tr("Remove the downloaded archive of every version?"),
                         QMessageBox::NoButton, this);
    question.setObjectName(QStringLiteral("confirm_clean_all"));
    question.setInformativeText(
        tr("Installed versions stay; installing one again downloads its archive again."));
    QPushButton *remove = question.addButton(tr("&Remove archives"), QMessageBox::DestructiveRole);
    question.setDefaultButton(question.addButton(QMessageBox::Cancel));
    question.exec();
    // Cancel and Escape both give false, so only the button itself lets the removal go on.
    return question.clickedButton() == remove;
}

bool main_window::confirm_quit() {
    // Without a running install there is nothing to lose, so the window closes unasked.
    if (!progress_->running()) return true;
    QMessageBox question(QMessageBox::Question, tr("Quit kavel"),
                         tr("Python %1 is being installed. Quit anyway?").arg(progress_->version()),
                         QMessageBox::NoButton, this);
    question.setObjectName(QStringLiteral("confirm_quit"));
    question.setInformativeText(tr("Quitting cancels the install."));
    QPushButton *quit = question.addButton(tr("&Quit"), QMessageBox::DestructiveRole);
    quit->setObjectName(QStringLiteral("confirm"));
    // As the default and the only reject button it answers both Return and Escape, so a slip keeps
    // the install going.
    question.setDefaultButton(question.addButton(tr("&Keep installing"), QMessageBox::RejectRole));
    question.exec();
    return question.clickedButton() == quit;
}

void main_window::closeEvent(QCloseEvent *event) {
    // Ignoring the event keeps the window open. The quit action passes here too, since it calls
    // close().
    if (!confirm_quit()) return event->ignore();
    // Saved only once closing is agreed. A running install is not ended here but in the
    // destructor.
    save_placement(*this);
    event->accept();
}

}  // namespace kavel::gui
