/*
 * Turns a chosen folder into a version request and an environment to create. Typing, the dialog
 * and outside callers all meet in set_project_dir, which has the folder looked up on the library
 * thread; the answer fills the text, the version list and the environment folder. A new list of
 * installed versions refills the box at once and repeats the look-up. chosen_ is the folder asked
 * about and project_ the last answer shown, so the two can differ while a look-up is under way.
 */
#include "project_panel.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "kavel.h"
#include "operation_outcome.h"
#include "shown_path.h"
#include "worker_thread.h"

namespace kavel::gui {
namespace {

constexpr const char *k_venv_name = ".venv";

// The venv module puts an interpreter into bin (Scripts on Windows); the
// library's minimal environment, written when the interpreter cannot run
// here, is only "bin" and "pyvenv.cfg".
bool has_interpreter(const QString &dir) {
    // isFile follows symbolic links: a link to an existing interpreter counts, a dangling one does
    // not.
    for (const char *name : {"bin/python", "bin/python3", "Scripts/python.exe"})
        if (QFileInfo(QDir(dir).filePath(QLatin1String(name))).isFile()) return true;
    return false;
}

}  // namespace

project_panel::project_panel(worker_thread &library, QWidget *parent)
    : QGroupBox(tr("Project"), parent), library_(library) {
    auto *form = new QFormLayout(this);
    auto *folder_row = new QHBoxLayout;
    project_dir_ = new QLineEdit(this);
    project_dir_->setObjectName(QStringLiteral("project_dir"));
    project_dir_->setPlaceholderText(tr("A project folder (Ctrl+O to choose one)"));
    choose_project_ = new QPushButton(tr("Ch&oose…"), this);
    choose_project_->setObjectName(QStringLiteral("choose_project"));
    folder_row->addWidget(project_dir_, 1);
    folder_row->addWidget(choose_project_);
    auto *folder_label = new QLabel(tr("Fol&der:"), this);
    folder_label->setBuddy(project_dir_);
    form->addRow(folder_label, folder_row);

    auto *asks_row = new QHBoxLayout;
    project_version_ = new QLabel(tr("No folder chosen"), this);
    project_version_->setObjectName(QStringLiteral("project_version"));
    project_version_->setWordWrap(true);
    install_match_ = new QPushButton(tr("Install a matching &release"), this);
    install_match_->setObjectName(QStringLiteral("install_match"));
    install_match_->setVisible(false);
    asks_row->addWidget(project_version_, 1);
    asks_row->addWidget(install_match_);
    form->addRow(tr("Asks for:"), asks_row);

    auto *venv_row = new QHBoxLayout;
    venv_dir_ = new QLineEdit(this);
    venv_dir_->setObjectName(QStringLiteral("venv_dir"));
    venv_dir_->setPlaceholderText(tr("Folder of the new environment"));
    venv_dir_->setToolTip(tr("A relative folder is taken within the project folder"));
    auto *version_label = new QLabel(tr("P&ython:"), this);
    venv_version_ = new QComboBox(this);
    venv_version_->setObjectName(QStringLiteral("venv_version"));
    venv_version_->setToolTip(tr("The installed version the environment is made with"));
    venv_version_->setPlaceholderText(tr("Choose a version"));
    venv_version_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    version_label->setBuddy(venv_version_);
    create_venv_button_ = new QPushButton(tr("Create &environment"), this);
    create_venv_button_->setObjectName(QStringLiteral("create_venv"));
    create_venv_button_->setToolTip(tr("Create a virtual environment (Ctrl+N)"));
    venv_row->addWidget(venv_dir_, 1);
    venv_row->addWidget(version_label);
    venv_row->addWidget(venv_version_);
    venv_row->addWidget(create_venv_button_);
    auto *venv_label = new QLabel(tr("Environ&ment:"), this);
    venv_label->setBuddy(venv_dir_);
    form->addRow(venv_label, venv_row);

    choose_action_ = new QAction(tr("Choose a &project folder…"), this);
    choose_action_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    create_action_ = new QAction(tr("Create the &environment"), this);
    create_action_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));

    connect(choose_project_, &QPushButton::clicked, this, &project_panel::choose_project);
    connect(choose_action_, &QAction::triggered, this, &project_panel::choose_project);
    // editingFinished also comes when the field merely loses focus, so an unchanged folder is not
    // looked up again, which would reset the environment folder.
    connect(project_dir_, &QLineEdit::editingFinished, this, [this] {
        const QString dir = typed_path(project_dir_->text().trimmed());
        if (dir != chosen_) set_project_dir(dir);
    });
    // Passes on the request as the project wrote it, not a version number; picking the release is
    // left to the receiver.
    connect(install_match_, &QPushButton::clicked, this,
            [this] { emit install_requested(project_.request); });
    connect(venv_dir_, &QLineEdit::textChanged, this, &project_panel::update_actions);
    connect(venv_version_, &QComboBox::currentIndexChanged, this, &project_panel::update_actions);
    connect(create_venv_button_, &QPushButton::clicked, this, &project_panel::create_venv);
    connect(create_action_, &QAction::triggered, this, &project_panel::create_venv);
    // Both fields start empty, so creating starts disabled.
    update_actions();
}

QList<QWidget *> project_panel::tab_chain() const {
    return {project_dir_, choose_project_, install_match_,
            venv_dir_,    venv_version_,   create_venv_button_};
}

void project_panel::choose_project() {
    const QString dir = QFileDialog::getExistingDirectory(
        this, tr("Project folder"), chosen_.isEmpty() ? QDir::homePath() : chosen_);
    if (!dir.isEmpty()) set_project_dir(dir);
}

void project_panel::set_project_dir(const QString &dir) {
    project_dir_->setText(shown_path(dir));
    // Set before look_up, which copies it into the job and later compares the answer with it.
    chosen_ = dir;
    if (!dir.isEmpty()) look_up(true);
}

void project_panel::set_installed(const std::vector<installed_version> &installed) {
    installed_ = installed;
    // The versions are offered at once; the newest installed version that
    // satisfies the project may be another now, which the look-up tells.
    fill_versions();
    // Not announced, so the refresh keeps an environment folder the user has typed and emits no
    // project_shown.
    if (!chosen_.isEmpty()) look_up(false);
}

void project_panel::look_up(bool announce) {
    // The first function runs on the library thread and so takes a copy of chosen_; the second
    // touches the widgets and runs back on the window's thread.
    library_.call(
        this, [dir = chosen_] { return look_up_project(dir); },
        [this, announce](const project_lookup &lookup) {
            // If A is chosen and then B, the late answer for A is dropped here and B's fills the
            // panel.
            if (lookup.chosen != chosen_) return;  // another folder meanwhile
            show_project(lookup, announce);
            if (announce) emit project_shown();
        });
}

void project_panel::show_project(const project_lookup &lookup, bool first) {
    // Stored first, because setting the environment folder below triggers update_actions, which
    // resolves paths against project_.
    project_ = lookup;
    // The file is named by its path when it lies above the chosen folder.
    const bool here = QDir(lookup.chosen).absolutePath() == QDir::cleanPath(lookup.dir);
    const QString file = here ? lookup.kind : shown_path(lookup.file);
    // The order matters: a file that cannot be read may also have no request, and must be reported
    // as unreadable rather than as naming no version.
    if (!lookup.found)
        project_version_->setText(
            tr("No project file here or above (.python-version, pyproject.toml or Pipfile)"));
    else if (!lookup.unreadable.isEmpty())
        project_version_->setText(tr("%1 cannot be read: %2").arg(file, lookup.unreadable));
    else if (lookup.request.isEmpty())
        project_version_->setText(
            tr("No version named in the project files of %1").arg(shown_path(lookup.dir)));
    else if (lookup.preferred.isEmpty())
        project_version_->setText(
            tr("%1 (from %2); no installed version satisfies it").arg(lookup.request, file));
    else
        project_version_->setText(tr("%1 (from %2)").arg(lookup.request, file));
    // Only a newly set folder proposes an environment. Choosing /work/app/src when the project
    // file lies in /work/app proposes /work/app/.venv, beside the project file.
    if (first) {
        const QString base = lookup.found ? lookup.dir : lookup.chosen;
        venv_dir_->setText(shown_path(QDir(base).filePath(QLatin1String(k_venv_name))));
    }
    fill_versions();
}

// Rebuilds the box from installed_ and project_, and runs when either changes. The selection is
// read first, since clear() loses it.
void project_panel::fill_versions() {
    const QString chosen = venv_version_->currentData().toString();
    const bool unsatisfied = !project_.request.isEmpty() && project_.preferred.isEmpty() &&
                             project_.unreadable.isEmpty();
    // Clearing and refilling would otherwise run update_actions on a half-filled box; it is called
    // once at the end instead.
    const QSignalBlocker quiet(venv_version_);
    venv_version_->clear();
    // The bare version is kept as item data, because the shown text may carry "(active)"; searches
    // and create_venv use the data.
    for (const installed_version &version : installed_)
        venv_version_->addItem(
            version.current ? tr("%1 (active)").arg(version.version) : version.version,
            version.version);
    // The project's match comes first, then the earlier selection, then the first entry. With
    // 3.11.9 selected and a project whose match is 3.12.4, the box moves to 3.12.4. findData gives
    // -1 for a version no longer installed, which leaves nothing selected; for an outdated match
    // that lasts until the repeated look-up answers.
    int index = -1;
    if (!project_.preferred.isEmpty())
        index = venv_version_->findData(project_.preferred);
    else if (!unsatisfied && !chosen.isEmpty())
        index = venv_version_->findData(chosen);
    else if (!unsatisfied && venv_version_->count() > 0)
        index = 0;
    // A request nothing installed satisfies is not met silently with
    // another version: the user picks one, or installs a match.
    venv_version_->setCurrentIndex(index);
    install_match_->setVisible(unsatisfied);
    update_actions();
}

QString project_panel::venv_target() const {
    const QString typed = typed_path(venv_dir_->text().trimmed());
    // Without this an empty field would resolve to the project folder itself.
    if (typed.isEmpty()) return {};
    // Relative to the project, as a user standing in it means it.
    const QString base = project_.found      ? project_.dir
                         : chosen_.isEmpty() ? QDir::homePath()
                                             : chosen_;
    // An absolute path passes through unchanged. With /work/app as base, "env" gives /work/app/env
    // and "../env" gives /work/env.
    return QDir::cleanPath(QDir(base).absoluteFilePath(typed));
}

void project_panel::update_actions() {
    // The button and the Ctrl+N action are switched together, so the key cannot create what the
    // button refuses.
    const bool ready = !venv_target().isEmpty() && venv_version_->currentIndex() >= 0;
    create_venv_button_->setEnabled(ready);
    create_action_->setEnabled(ready);
}

void project_panel::create_venv() {
    const QString target = venv_target();
    const QString version = venv_version_->currentData().toString();
    if (target.isEmpty() || version.isEmpty()) return;
    library_.call(
        this,
        [name = version.toUtf8(), dir = QFile::encodeName(target)]() mutable {
            // Named, because run_operation takes its callable by non-const reference and cannot
            // bind a temporary.
            auto create = [&] { return kavel_create_venv(name.constData(), dir.constData()); };
            return run_operation(create);
        },
        [this, target, version](const operation_outcome &outcome) {
            if (!outcome.ok) {
                const failure_report report =
                    failure_text(tr("create a virtual environment in %1").arg(shown_path(target)),
                                 outcome.failure);
                return emit message({report.summary, report.details, true});
            }
            // Success alone does not tell a full environment from a minimal one, so the folder is
            // inspected to choose the message.
            if (has_interpreter(target))
                return emit message({tr("Created a virtual environment for Python %1 in %2")
                                         .arg(version, shown_path(target)),
                                     target, false});
            emit message({tr("Wrote a minimal environment description in %1: the interpreter "
                             "of Python %2 cannot run on this system")
                              .arg(shown_path(target), version),
                          QDir(target).filePath(QStringLiteral("pyvenv.cfg")), false});
        });
}

}  // namespace kavel::gui
