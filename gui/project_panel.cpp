#include "project_panel.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <optional>

#include "failure_text.h"
#include "kavel.h"
#include "worker_thread.h"

namespace kavel::gui {
namespace {

constexpr const char *k_venv_name = ".venv";

// A version that a project's request names: the same name, or one whose
// leading components it gives ("3.12" names 3.12.6, "3.1" does not).
bool names_version(const QString &request, const QString &version) {
    return version == request || version.startsWith(request + QLatin1Char('.'));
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
    form->addRow(tr("Folder:"), folder_row);

    project_version_ = new QLabel(tr("No folder chosen"), this);
    project_version_->setObjectName(QStringLiteral("project_version"));
    form->addRow(tr("Asks for:"), project_version_);

    auto *venv_row = new QHBoxLayout;
    venv_dir_ = new QLineEdit(this);
    venv_dir_->setObjectName(QStringLiteral("venv_dir"));
    venv_dir_->setPlaceholderText(tr("Folder of the new environment"));
    venv_version_ = new QComboBox(this);
    venv_version_->setObjectName(QStringLiteral("venv_version"));
    venv_version_->setToolTip(tr("The installed version the environment is made with"));
    venv_version_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    create_venv_button_ = new QPushButton(tr("Create &environment"), this);
    create_venv_button_->setObjectName(QStringLiteral("create_venv"));
    create_venv_button_->setToolTip(tr("Create a virtual environment (Ctrl+E)"));
    venv_row->addWidget(venv_dir_, 1);
    venv_row->addWidget(venv_version_);
    venv_row->addWidget(create_venv_button_);
    form->addRow(tr("Environment:"), venv_row);

    connect(choose_project_, &QPushButton::clicked, this, &project_panel::choose_project);
    connect(project_dir_, &QLineEdit::editingFinished, this, [this] {
        if (project_dir_->text() != project_.dir) set_project_dir(project_dir_->text());
    });
    connect(venv_dir_, &QLineEdit::textChanged, this, &project_panel::update_button);
    connect(create_venv_button_, &QPushButton::clicked, this, &project_panel::create_venv);
    update_button();
}

QList<QWidget *> project_panel::tab_chain() const {
    return {project_dir_, choose_project_, venv_dir_, venv_version_, create_venv_button_};
}

void project_panel::choose_project() {
    const QString dir = QFileDialog::getExistingDirectory(
        this, tr("Project folder"), project_.dir.isEmpty() ? QDir::homePath() : project_.dir);
    if (!dir.isEmpty()) set_project_dir(dir);
}

void project_panel::set_project_dir(const QString &dir) {
    project_dir_->setText(dir);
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
    venv_dir_->setText(QDir(request.dir).filePath(QLatin1String(k_venv_name)));
    fill_versions();
    emit project_shown();
}

void project_panel::set_installed(const std::vector<installed_version> &installed) {
    installed_ = installed;
    fill_versions();
}

void project_panel::fill_versions() {
    const QString chosen = venv_version_->currentData().toString();
    venv_version_->clear();
    int preferred = -1;
    for (const installed_version &version : installed_) {
        venv_version_->addItem(
            version.current ? tr("%1 (active)").arg(version.version) : version.version,
            version.version);
        if (preferred < 0 && !project_.version.isEmpty() &&
            names_version(project_.version, version.version))
            preferred = venv_version_->count() - 1;
    }
    const int previous = chosen.isEmpty() ? -1 : venv_version_->findData(chosen);
    if (preferred >= 0)
        venv_version_->setCurrentIndex(preferred);
    else if (previous >= 0)
        venv_version_->setCurrentIndex(previous);
    update_button();
}

void project_panel::update_button() {
    create_venv_button_->setEnabled(!venv_dir_->text().trimmed().isEmpty() &&
                                    venv_version_->count() > 0);
}

void project_panel::create_venv() {
    const QString target = venv_dir_->text().trimmed();
    const QString version = venv_version_->currentData().toString();
    if (target.isEmpty() || version.isEmpty()) return;
    library_.call(
        this,
        [name = version.toUtf8(), dir = QFile::encodeName(target)]() -> std::optional<QString> {
            if (kavel_create_venv(name.constData(), dir.constData()) == 0) return std::nullopt;
            return QString::fromUtf8(kavel_last_error());
        },
        [this, target, version](std::optional<QString> error) {
            if (error)
                emit message(
                    failure_text(tr("create a virtual environment in %1").arg(target), *error),
                    true);
            else
                emit message(
                    tr("Created a virtual environment for Python %1 in %2").arg(version, target),
                    false);
        });
}

}  // namespace kavel::gui
