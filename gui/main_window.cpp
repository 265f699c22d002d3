#include "main_window.h"

#include <QAction>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QSplitter>
#include <QStatusBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <utility>

#include "failure_text.h"
#include "install_job.h"
#include "kavel.h"
#include "project_panel.h"
#include "storage_root.h"
#include "worker_thread.h"

namespace kavel::gui {
namespace {

constexpr int k_version_role = Qt::UserRole;
constexpr int k_window_width = 940;
constexpr int k_window_height = 640;
constexpr int k_percent_max = 100;

enum release_column { release_version, release_date, release_lts, release_state, release_columns };
enum installed_column { installed_name, installed_path, installed_columns };

QByteArray path_bytes(const QString &path) {
    return QFile::encodeName(path);
}

QString library_error() {
    return QString::fromUtf8(kavel_last_error());
}

// The result of one library operation, carried back to the window.
struct outcome {
    bool ok = false;
    QString error;
};

template <typename Call>
outcome run_library_call(Call &call) {
    if (call() == 0) return {true, {}};
    return {false, library_error()};
}

QPushButton *make_button(const QString &text, const char *name, QWidget *parent) {
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    return button;
}

QTreeWidget *make_list(const QStringList &headers, const char *name, QWidget *parent) {
    auto *view = new QTreeWidget(parent);
    view->setObjectName(QLatin1String(name));
    view->setHeaderLabels(headers);
    view->setRootIsDecorated(false);
    view->setUniformRowHeights(true);
    view->setAllColumnsShowFocus(true);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->header()->setStretchLastSection(true);
    return view;
}

// The row the keyboard or the mouse is on, as long as the filter shows it.
QString selected_version(const QTreeWidget *view) {
    const QTreeWidgetItem *item = view->currentItem();
    return item && !item->isHidden() ? item->data(0, k_version_role).toString() : QString();
}

void select_version(QTreeWidget *view, const QString &version) {
    for (int i = 0; i < view->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = view->topLevelItem(i);
        if (item->data(0, k_version_role).toString() == version) {
            view->setCurrentItem(item);
            return;
        }
    }
}

}  // namespace

main_window::main_window(window_options options, QWidget *parent)
    : QMainWindow(parent),
      options_(std::move(options)),
      library_(new worker_thread(QStringLiteral("kavel library"), [] { kavel_cleanup(); })),
      install_watcher_(new worker_thread(QStringLiteral("kavel install watcher"))) {
    setWindowTitle(tr("kavel"));
    build_widgets();
    build_actions();
    set_tab_order();
    resize(k_window_width, k_window_height);
    set_storage_root(options_.root);
}

main_window::~main_window() = default;

void main_window::build_widgets() {
    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);

    auto *root_row = new QHBoxLayout;
    root_row->addWidget(new QLabel(tr("Storage root:"), central));
    root_label_ = new QLabel(central);
    root_label_->setObjectName(QStringLiteral("storage_root"));
    root_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    root_row->addWidget(root_label_, 1);
    change_root_ = make_button(tr("C&hange…"), "change_root", central);
    change_root_->setToolTip(tr("Choose another storage root"));
    root_row->addWidget(change_root_);
    layout->addLayout(root_row);

    auto *lists = new QSplitter(Qt::Horizontal, central);

    auto *releases_box = new QGroupBox(tr("Available releases"), lists);
    auto *releases_layout = new QVBoxLayout(releases_box);
    release_filter_ = new QLineEdit(releases_box);
    release_filter_->setObjectName(QStringLiteral("release_filter"));
    release_filter_->setPlaceholderText(tr("Filter, for instance 3.12 (Ctrl+F)"));
    release_filter_->setClearButtonEnabled(true);
    releases_layout->addWidget(release_filter_);
    releases_view_ = make_list({tr("Version"), tr("Released"), tr("LTS"), tr("State")}, "releases",
                               releases_box);
    releases_layout->addWidget(releases_view_);
    install_button_ = make_button(tr("&Install"), "install", releases_box);
    install_button_->setToolTip(tr("Download and install the selected release (Ctrl+I)"));
    releases_layout->addWidget(install_button_, 0, Qt::AlignRight);

    auto *installed_box = new QGroupBox(tr("Installed versions"), lists);
    auto *installed_layout = new QVBoxLayout(installed_box);
    installed_view_ = make_list({tr("Version"), tr("Folder")}, "installed", installed_box);
    installed_layout->addWidget(installed_view_);
    auto *installed_buttons = new QHBoxLayout;
    use_button_ = make_button(tr("&Use"), "use", installed_box);
    use_button_->setToolTip(tr("Make the selected version the active one (Ctrl+U)"));
    uninstall_button_ = make_button(tr("Uninstall…"), "uninstall", installed_box);
    uninstall_button_->setToolTip(tr("Remove the selected version (Delete)"));
    enable_pip_button_ = make_button(tr("Enable &pip"), "enable_pip", installed_box);
    enable_pip_button_->setToolTip(
        tr("Turn on site imports, which pip needs, in the selected version (Ctrl+P)"));
    installed_buttons->addStretch(1);
    installed_buttons->addWidget(use_button_);
    installed_buttons->addWidget(uninstall_button_);
    installed_buttons->addWidget(enable_pip_button_);
    installed_layout->addLayout(installed_buttons);

    lists->addWidget(releases_box);
    lists->addWidget(installed_box);
    lists->setChildrenCollapsible(false);
    layout->addWidget(lists, 1);

    project_ = new project_panel(*library_, central);
    layout->addWidget(project_);

    progress_row_ = new QWidget(central);
    auto *progress_layout = new QHBoxLayout(progress_row_);
    progress_layout->setContentsMargins(0, 0, 0, 0);
    progress_label_ = new QLabel(progress_row_);
    progress_label_->setObjectName(QStringLiteral("progress_label"));
    progress_bar_ = new QProgressBar(progress_row_);
    progress_bar_->setObjectName(QStringLiteral("progress"));
    progress_bar_->setRange(0, k_percent_max);
    progress_bar_->setFormat(tr("%p %"));
    cancel_button_ = make_button(tr("&Cancel"), "cancel", progress_row_);
    cancel_button_->setToolTip(tr("Stop the install (Esc)"));
    progress_layout->addWidget(progress_label_);
    progress_layout->addWidget(progress_bar_, 1);
    progress_layout->addWidget(cancel_button_);
    progress_row_->setVisible(false);
    layout->addWidget(progress_row_);

    setCentralWidget(central);
    message_ = new QLabel(this);
    message_->setObjectName(QStringLiteral("message"));
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    message_->setWordWrap(true);
    statusBar()->addWidget(message_, 1);

    connect(release_filter_, &QLineEdit::textChanged, this, &main_window::filter_releases);
    connect(releases_view_, &QTreeWidget::currentItemChanged, this, &main_window::update_buttons);
    connect(installed_view_, &QTreeWidget::currentItemChanged, this, &main_window::update_buttons);
    connect(releases_view_, &QTreeWidget::itemActivated, this, &main_window::install_selected);
    connect(install_button_, &QPushButton::clicked, this, &main_window::install_selected);
    connect(use_button_, &QPushButton::clicked, this, &main_window::use_selected);
    connect(uninstall_button_, &QPushButton::clicked, this, &main_window::uninstall_selected);
    connect(enable_pip_button_, &QPushButton::clicked, this, &main_window::enable_pip_selected);
    connect(cancel_button_, &QPushButton::clicked, this, &main_window::cancel_install);
    connect(project_, &project_panel::project_shown, this, &main_window::project_shown);
    connect(project_, &project_panel::message, this, &main_window::show_message);
    connect(change_root_, &QPushButton::clicked, this, &main_window::change_root);
}

void main_window::build_actions() {
    auto add = [this](const QString &text, const QKeySequence &keys, auto slot) {
        auto *action = new QAction(text, this);
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, slot);
        addAction(action);
        return action;
    };
    install_action_ =
        add(tr("Install"), QKeySequence(Qt::CTRL | Qt::Key_I), &main_window::install_selected);
    use_action_ = add(tr("Use"), QKeySequence(Qt::CTRL | Qt::Key_U), &main_window::use_selected);
    uninstall_action_ =
        add(tr("Uninstall"), QKeySequence(Qt::Key_Delete), &main_window::uninstall_selected);
    enable_pip_action_ = add(tr("Enable pip"), QKeySequence(Qt::CTRL | Qt::Key_P),
                             &main_window::enable_pip_selected);
    cancel_action_ = add(tr("Cancel"), QKeySequence(Qt::Key_Escape), &main_window::cancel_install);
    add(tr("Refresh"), QKeySequence(Qt::Key_F5), &main_window::refresh);
    add(tr("Choose a project"), QKeySequence(Qt::CTRL | Qt::Key_O),
        [this] { project_->choose_project(); });
    add(tr("Create environment"), QKeySequence(Qt::CTRL | Qt::Key_E),
        [this] { project_->create_venv(); });
    add(tr("Filter"), QKeySequence(Qt::CTRL | Qt::Key_F), [this] {
        release_filter_->setFocus(Qt::ShortcutFocusReason);
        release_filter_->selectAll();
    });
    add(tr("Quit"), QKeySequence(Qt::CTRL | Qt::Key_Q), &QWidget::close);
}

void main_window::set_tab_order() {
    QList<QWidget *> chain = {release_filter_,   releases_view_, install_button_,
                              installed_view_,   use_button_,    uninstall_button_,
                              enable_pip_button_};
    chain += project_->tab_chain();
    chain += {cancel_button_, change_root_};
    for (qsizetype i = 0; i + 1 < chain.size(); ++i) setTabOrder(chain[i], chain[i + 1]);
}

void main_window::set_storage_root(const QString &root) {
    root_ = root;
    root_label_->setText(root.isEmpty() ? tr("%1 (the default)").arg(default_storage_root())
                                        : root);
    library_->call(
        this,
        [root] {
            kavel_cleanup();
            return kavel_init(root.isEmpty() ? nullptr : path_bytes(root).constData());
        },
        [](int) {});
    releases_.clear();
    installed_.clear();
    refresh();
    emit storage_root_changed(root);
}

void main_window::refresh() {
    refresh_releases();
    refresh_installed();
}

void main_window::refresh_releases() {
    if (releases_loading_) return;
    releases_loading_ = true;
    show_releases();
    show_message(tr("Fetching the release list…"));
    library_->call(
        this, [] { return parse_releases(kavel_list_remote_json()); },
        [this](std::vector<release> releases) {
            releases_loading_ = false;
            releases_ = std::move(releases);
            show_releases();
            show_message(
                tr("%n release(s) can be installed", nullptr, static_cast<int>(releases_.size())));
            emit releases_shown();
        });
}

void main_window::refresh_installed() {
    library_->call(
        this, [] { return parse_installed(kavel_list_installed_json()); },
        [this](std::vector<installed_version> installed) {
            installed_ = std::move(installed);
            show_installed();
            show_releases();
            emit installed_shown();
        });
}

void main_window::show_releases() {
    const QString selected = selected_release();
    QSet<QString> installed;
    QString active;
    for (const installed_version &version : installed_) {
        installed.insert(version.version);
        if (version.current) active = version.version;
    }
    releases_view_->clear();
    if (releases_loading_ && releases_.empty()) {
        auto *item = new QTreeWidgetItem(releases_view_, {tr("Fetching the release list…")});
        item->setFlags(Qt::NoItemFlags);
    }
    for (const release &entry : releases_) {
        QString state;
        if (entry.version == active)
            state = tr("active");
        else if (installed.contains(entry.version))
            state = tr("installed");
        auto *item = new QTreeWidgetItem(
            releases_view_,
            {entry.version, entry.release_date, entry.lts ? tr("LTS") : QString(), state});
        item->setData(0, k_version_role, entry.version);
        if (!state.isEmpty()) {
            QFont font = item->font(release_version);
            font.setBold(true);
            item->setFont(release_version, font);
        }
    }
    for (int column = 0; column < release_state; ++column)
        releases_view_->resizeColumnToContents(column);
    filter_releases();
    select_version(releases_view_, selected);
    update_buttons();
}

void main_window::show_installed() {
    const QString selected = selected_installed();
    installed_view_->clear();
    for (const installed_version &version : installed_) {
        const QString name =
            version.current ? tr("%1 (active)").arg(version.version) : version.version;
        auto *item = new QTreeWidgetItem(installed_view_, {name, version.path});
        item->setData(0, k_version_role, version.version);
        item->setToolTip(installed_path, version.path);
        if (version.current) {
            QFont font = item->font(installed_name);
            font.setBold(true);
            item->setFont(installed_name, font);
        }
    }
    installed_view_->resizeColumnToContents(installed_name);
    select_version(installed_view_, selected);
    if (installed_view_->currentItem() == nullptr && installed_view_->topLevelItemCount() > 0)
        installed_view_->setCurrentItem(installed_view_->topLevelItem(0));
    project_->set_installed(installed_);
    update_buttons();
}

void main_window::filter_releases() {
    const QString filter = release_filter_->text().trimmed();
    for (int i = 0; i < releases_view_->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = releases_view_->topLevelItem(i);
        const QString version = item->data(0, k_version_role).toString();
        item->setHidden(!version.isEmpty() && !version.contains(filter));
    }
    update_buttons();
}

void main_window::update_buttons() {
    const QString release = selected_release();
    bool release_installed = false;
    for (const installed_version &version : installed_)
        release_installed = release_installed || version.version == release;
    const bool can_install = !release.isEmpty() && !release_installed && !install_;
    install_button_->setEnabled(can_install);
    install_action_->setEnabled(can_install);
    const bool has_installed = !selected_installed().isEmpty();
    for (QPushButton *button : {use_button_, uninstall_button_, enable_pip_button_})
        button->setEnabled(has_installed);
    use_action_->setEnabled(has_installed);
    uninstall_action_->setEnabled(has_installed);
    enable_pip_action_->setEnabled(has_installed);
    cancel_action_->setEnabled(static_cast<bool>(install_));
}

void main_window::show_message(const QString &text, bool failure) {
    message_->setText(text);
    message_->setStyleSheet(failure ? QStringLiteral("color: #b00020;") : QString());
    emit message_shown(text);
}

QString main_window::selected_release() const {
    return selected_version(releases_view_);
}

QString main_window::selected_installed() const {
    return selected_version(installed_view_);
}

void main_window::install_selected() {
    const QString version = selected_release();
    if (version.isEmpty() || install_ || !install_button_->isEnabled()) return;
    auto *job = new install_job(options_.child_program, root_, version);
    install_ = job;
    installing_version_ = version;
    connect(job, &install_job::progressed, this, &main_window::show_progress);
    connect(job, &install_job::finished, this, &main_window::end_install);
    install_watcher_->adopt(job);
    QMetaObject::invokeMethod(job, &install_job::start, Qt::QueuedConnection);

    progress_bar_->setValue(0);
    progress_label_->setText(tr("Downloading %1").arg(version));
    progress_row_->setVisible(true);
    cancel_button_->setEnabled(true);
    show_message(tr("Installing Python %1…").arg(version));
    update_buttons();
}

void main_window::cancel_install() {
    if (!install_) return;
    cancel_button_->setEnabled(false);
    show_message(tr("Cancelling the install of Python %1…").arg(installing_version_));
    QMetaObject::invokeMethod(install_.data(), &install_job::cancel, Qt::QueuedConnection);
}

void main_window::show_progress(double percent, double speed, bool unpacking) {
    progress_bar_->setValue(static_cast<int>(percent));
    progress_label_->setText(unpacking
                                 ? tr("Unpacking %1").arg(installing_version_)
                                 : tr("Downloading %1  %2 MiB/s")
                                       .arg(installing_version_, QString::number(speed, 'f', 1)));
}

void main_window::end_install(bool installed, bool cancelled, const QString &message) {
    const QString version = installing_version_;
    if (install_) install_->deleteLater();
    install_ = nullptr;
    installing_version_.clear();
    progress_row_->setVisible(false);
    if (installed)
        show_message(tr("Installed Python %1").arg(version));
    else if (cancelled)
        show_message(tr("Cancelled the install of Python %1").arg(version));
    else
        show_message(failure_text(tr("install Python %1").arg(version), message), true);
    refresh_installed();
    update_buttons();
    emit install_ended(installed, cancelled);
}

template <typename Call>
void main_window::run_operation(Call call, QString action, QString done_text) {
    library_->call(
        this, [call]() mutable { return run_library_call(call); },
        [this, action = std::move(action), done_text = std::move(done_text)](outcome result) {
            if (result.ok)
                show_message(done_text);
            else
                show_message(failure_text(action, result.error), true);
            refresh_installed();
        });
}

void main_window::use_selected() {
    const QString version = selected_installed();
    if (version.isEmpty()) return;
    run_operation([name = version.toUtf8()] { return kavel_use(name.constData()); },
                  tr("use Python %1").arg(version), tr("Now using Python %1").arg(version));
}

void main_window::uninstall_selected() {
    const QString version = selected_installed();
    if (version.isEmpty()) return;
    QMessageBox question(QMessageBox::Question, tr("Uninstall Python %1").arg(version),
                         tr("Remove Python %1 and everything installed into it?").arg(version),
                         QMessageBox::Yes | QMessageBox::No, this);
    question.setObjectName(QStringLiteral("confirm_uninstall"));
    question.setInformativeText(
        tr("The downloaded archive is kept, so installing it again "
           "needs no download."));
    question.setDefaultButton(QMessageBox::No);
    if (question.exec() != QMessageBox::Yes) return;
    run_operation([name = version.toUtf8()] { return kavel_uninstall(name.constData()); },
                  tr("uninstall Python %1").arg(version), tr("Uninstalled Python %1").arg(version));
}

void main_window::enable_pip_selected() {
    const QString version = selected_installed();
    if (version.isEmpty()) return;
    run_operation([name = version.toUtf8()] { return kavel_enable_pip(name.constData()); },
                  tr("enable site imports in Python %1").arg(version),
                  tr("Enabled site imports for Python %1").arg(version));
}

void main_window::set_project_dir(const QString &dir) {
    project_->set_project_dir(dir);
}

void main_window::change_root() {
    const QString current = root_.isEmpty() ? default_storage_root() : root_;
    const QString dir = QFileDialog::getExistingDirectory(this, tr("Storage root"), current);
    if (!dir.isEmpty() && dir != current) set_storage_root(dir);
}

}  // namespace kavel::gui
