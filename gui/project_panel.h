// The window's project box: a project folder, the version it asks for and
// the file that says so, and a virtual environment made for it with that
// version or another installed one.
#pragma once

#include <QGroupBox>
#include <QList>
#include <QString>
#include <vector>

#include "library_lists.h"
#include "project_probe.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kavel::gui {

class worker_thread;

class project_panel : public QGroupBox {
    Q_OBJECT
   public:
    // Calls the library on library, which must outlive the panel's calls
    // (the window stops it before its widgets go).
    project_panel(worker_thread &library, QWidget *parent);

    void set_project_dir(const QString &dir);
    // The versions an environment can be made with.
    void set_installed(const std::vector<installed_version> &installed);
    // Asks for a folder with a dialog.
    void choose_project();
    void create_venv();

    // The panel's controls in the order Tab visits them.
    QList<QWidget *> tab_chain() const;

   signals:
    void project_shown();
    void message(const QString &text, bool failure);

   private:
    void show_project(const project_request &request);
    void fill_versions();
    void update_button();

    worker_thread &library_;
    project_request project_;
    std::vector<installed_version> installed_;

    QLineEdit *project_dir_ = nullptr;
    QPushButton *choose_project_ = nullptr;
    QLabel *project_version_ = nullptr;
    QLineEdit *venv_dir_ = nullptr;
    QComboBox *venv_version_ = nullptr;
    QPushButton *create_venv_button_ = nullptr;
};

}  // namespace kavel::gui
