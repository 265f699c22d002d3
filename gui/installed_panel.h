// The window's installed box: the installed versions, and Use, Uninstall
// (after asking) and Enable pip on the selected one, run on the library
// thread.
#pragma once

#include <QGroupBox>
#include <QList>
#include <QString>
#include <vector>

#include "library_lists.h"
#include "status_line.h"

class QAction;
class QPushButton;

namespace kavel::gui {

class installed_model;
class version_list_view;
class worker_thread;

class installed_panel : public QGroupBox {
    Q_OBJECT
   public:
    // Calls the library on library, which must outlive the panel's calls.
    installed_panel(worker_thread &library, QWidget *parent);

    void set_installed(std::vector<installed_version> installed);
    QString selected_version() const;
    void select_version(const QString &version);
    // Makes version the active one, as Use does for the selected one.
    void use_version(const QString &version);

    QAction *use_action() const { return use_action_; }
    QAction *uninstall_action() const { return uninstall_action_; }
    QAction *enable_pip_action() const { return enable_pip_action_; }
    QList<QWidget *> tab_chain() const;

   signals:
    // The installed versions changed, or may have: list them again.
    void changed();
    void message(const kavel::gui::status_message &message);

   private:
    void update_actions();
    void uninstall_selected();
    void enable_pip_selected();
    template <typename Call>
    void run(Call call, const QString &action, const QString &done_text);

    worker_thread &library_;
    installed_model *model_ = nullptr;
    version_list_view *view_ = nullptr;
    QPushButton *use_button_ = nullptr;
    QPushButton *uninstall_button_ = nullptr;
    QPushButton *enable_pip_button_ = nullptr;
    QAction *use_action_ = nullptr;
    QAction *uninstall_action_ = nullptr;
    QAction *enable_pip_action_ = nullptr;
};

}  // namespace kavel::gui
