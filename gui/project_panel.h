// The window's project box: a project folder (or a folder inside one), the
// request its project file makes and the file that makes it, and a virtual
// environment made for it with the newest installed version that satisfies
// the request, or another one the user picks. A request that no installed
// version satisfies is said, with an offer to install a release that does.
#pragma once

#include <QGroupBox>
#include <QList>
#include <QString>
#include <vector>

#include "library_lists.h"
#include "project_lookup.h"
#include "status_line.h"

class QAction;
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

    QAction *choose_action() const { return choose_action_; }
    QAction *create_action() const { return create_action_; }
    // The panel's controls in the order Tab visits them.
    QList<QWidget *> tab_chain() const;

   signals:
    void project_shown();
    void message(const kavel::gui::status_message &message);
    // The project asks for request, which no installed version satisfies.
    void install_requested(const QString &request);

   private:
    // Looks the chosen folder up again; announce: emit project_shown once
    // the panel shows the outcome.
    void look_up(bool announce);
    void show_project(const project_lookup &lookup, bool first);
    void fill_versions();
    void update_actions();
    QString venv_target() const;

    worker_thread &library_;
    QString chosen_;  // the folder the user chose
    project_lookup project_;
    std::vector<installed_version> installed_;

    QLineEdit *project_dir_ = nullptr;
    QPushButton *choose_project_ = nullptr;
    QLabel *project_version_ = nullptr;
    QPushButton *install_match_ = nullptr;
    QLineEdit *venv_dir_ = nullptr;
    QComboBox *venv_version_ = nullptr;
    QPushButton *create_venv_button_ = nullptr;
    QAction *choose_action_ = nullptr;
    QAction *create_action_ = nullptr;
};

}  // namespace kavel::gui
