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
    connect(project_dir_, &QLineEdit::editingFinished, this, [this] {
        const QString dir = typed_path(project_dir_->text().trimmed());
        if (dir != project_.dir) set_project_dir(dir);
    });
    connect(install_match_, &QPushButton::clicked, this,
            [this] { emit install_requested(project_.version); });
    connect(venv_dir_, &QLineEdit::textChanged, this, &project_panel::update_actions);
    connect(venv_version_, &QComboBox::currentIndexChanged, this, &project_panel::update_actions);
    connect(create_venv_button_, &QPushButton::clicked, this, &project_panel::create_venv);
    connect(create_action_, &QAction::triggered, this, &project_panel::create_venv);
    update_actions();
}

QList<QWidget *> project_panel::tab_chain() const {
    return {project_dir_, choose_project_, install_match_,
            venv_dir_,    venv_version_,   create_venv_button_};
}

void project_panel::choose_project() {
    const QString dir = QFileDialog::getExistingDirectory(
        this, tr("Project folder"), project_.dir.isEmpty() ? QDir::homePath() : project_.dir);
    if (!dir.isEmpty()) set_project_dir(dir);
}

void project_panel::set_project_dir(const QString &dir) {
    project_dir_->setText(shown_path(dir));
    if (dir.isEmpty()) return;
    library_.call(
        this, [dir] { return probe_project(dir); },
        [this](project_request request) { show_project(request); });
}

void project_panel::show_project(const project_request &request) {
    project_ = request;
    if (request.version.isEmpty())
        project_version_->setText(
            tr("No version named (looked at .python-version, pyproject.toml and Pipfile)"));
    else
        project_version_->setText(tr("%1 (from %2)").arg(request.version, request.file));
    venv_dir_->setText(shown_path(QDir(request.dir).filePath(QLatin1String(k_venv_name))));
    resolve_preferred(true);
}

void project_panel::set_installed(const std::vector<installed_version> &installed) {
    installed_ = installed;
    resolve_preferred(false);
}

// The newest installed version that satisfies the project's request, as the
// library resolves it; the answer comes back on the window's thread.
void project_panel::resolve_preferred(bool announce) {
    if (project_.version.isEmpty()) {
        preferred_.clear();
        unsatisfied_ = false;
        fill_versions();
        if (announce) emit project_shown();
        return;
    }
    library_.call(
        this,
        [request = project_.version.toUtf8()] {
            return QString::fromUtf8(
                kavel_resolve_request(request.constData(), KAVEL_RESOLVE_INSTALLED));
        },
        [this, announce, asked = project_.version](const QString &preferred) {
            if (asked != project_.version) return;  // another project meanwhile
            preferred_ = preferred;
            unsatisfied_ = preferred.isEmpty();
            fill_versions();
            if (announce) emit project_shown();
        });
}

void project_panel::fill_versions() {
    const QString chosen = venv_version_->currentData().toString();
    const QSignalBlocker quiet(venv_version_);
    venv_version_->clear();
    for (const installed_version &version : installed_)
        venv_version_->addItem(
            version.current ? tr("%1 (active)").arg(version.version) : version.version,
            version.version);
    int index = -1;
    if (!preferred_.isEmpty())
        index = venv_version_->findData(preferred_);
    else if (!unsatisfied_ && !chosen.isEmpty())
        index = venv_version_->findData(chosen);
    else if (!unsatisfied_ && venv_version_->count() > 0)
        index = 0;
    // A request nothing installed satisfies is not met silently with
    // another version: the user picks one, or installs a match.
    venv_version_->setCurrentIndex(index);
    install_match_->setVisible(unsatisfied_);
    if (unsatisfied_)
        project_version_->setText(tr("%1 (from %2); no installed version satisfies it")
                                      .arg(project_.version, project_.file));
    update_actions();
}

QString project_panel::venv_target() const {
    const QString typed = typed_path(venv_dir_->text().trimmed());
    if (typed.isEmpty()) return {};
    const QString base = project_.dir.isEmpty() ? QDir::homePath() : project_.dir;
    return QDir::cleanPath(QDir(base).absoluteFilePath(typed));
}

void project_panel::update_actions() {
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
