// kavel-gui's one window: the releases that can be installed, the installed
// versions, a project's version and its virtual environment, the storage
// root, and the progress of an install.
//
// Every library call runs on the library thread (a worker_thread); the
// install itself runs in an install child, watched by an install_job on a
// thread of its own, so Cancel can end it.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <memory>
#include <vector>

#include "library_lists.h"

class QAction;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTreeWidget;
class QWidget;

namespace kavel::gui {

class install_job;
class project_panel;
class worker_thread;

struct window_options {
    QString root;           // "" for the library's default storage root
    QString child_program;  // the kavel-gui binary that runs installs
};

class main_window : public QMainWindow {
    Q_OBJECT
   public:
    explicit main_window(window_options options, QWidget *parent = nullptr);
    ~main_window() override;

    // "" for the default root; lists the releases and versions of the new root.
    void set_storage_root(const QString &root);
    const QString &storage_root() const { return root_; }
    void set_project_dir(const QString &dir);

   signals:
    void storage_root_changed(const QString &root);
    // After each list is shown anew.
    void releases_shown();
    void installed_shown();
    void project_shown();
    void install_ended(bool installed, bool cancelled);
    // The text of the status line changed.
    void message_shown(const QString &text);

   private:
    void build_widgets();
    void build_actions();
    void set_tab_order();

    void refresh();
    void refresh_releases();
    void refresh_installed();
    void show_releases();
    void show_installed();
    void filter_releases();
    void update_buttons();
    void show_message(const QString &text, bool failure = false);

    QString selected_release() const;
    QString selected_installed() const;
    void install_selected();
    void cancel_install();
    void show_progress(double percent, double speed, bool unpacking);
    void end_install(bool installed, bool cancelled, const QString &message);
    void use_selected();
    void uninstall_selected();
    void enable_pip_selected();
    void change_root();

    // Runs call (returning 0 or -1) on the library thread; then refreshes
    // the installed list and shows done_text, or the failure of action.
    template <typename Call>
    void run_operation(Call call, QString action, QString done_text);

    window_options options_;
    QString root_;
    std::vector<release> releases_;
    std::vector<installed_version> installed_;
    bool releases_loading_ = false;
    QPointer<install_job> install_;
    QString installing_version_;

    QLabel *root_label_ = nullptr;
    QPushButton *change_root_ = nullptr;
    QLineEdit *release_filter_ = nullptr;
    QTreeWidget *releases_view_ = nullptr;
    QPushButton *install_button_ = nullptr;
    QTreeWidget *installed_view_ = nullptr;
    QPushButton *use_button_ = nullptr;
    QPushButton *uninstall_button_ = nullptr;
    QPushButton *enable_pip_button_ = nullptr;
    project_panel *project_ = nullptr;
    QWidget *progress_row_ = nullptr;
    QLabel *progress_label_ = nullptr;
    QProgressBar *progress_bar_ = nullptr;
    QPushButton *cancel_button_ = nullptr;
    QLabel *message_ = nullptr;

    QAction *install_action_ = nullptr;
    QAction *use_action_ = nullptr;
    QAction *uninstall_action_ = nullptr;
    QAction *enable_pip_action_ = nullptr;
    QAction *cancel_action_ = nullptr;

    // Last: stopped first, before the widgets their results would reach;
    // the watcher (and a running install) before the library thread.
    std::unique_ptr<worker_thread> library_;
    std::unique_ptr<worker_thread> install_watcher_;
};

}  // namespace kavel::gui
