// kavel-gui's one window. It wires the panels: the releases that can be
// installed, the installed versions, a project and its environment, and the
// progress of an install; and it holds the storage root, the menus and the
// status line.
//
// Local library calls run on the library thread (a worker_thread); the
// release list comes from a release child and each install runs in an
// install child, so neither the network nor an install holds up local work,
// and quitting ends both at once.
#pragma once

#include <QMainWindow>
#include <QString>
#include <memory>
#include <vector>

#include "library_lists.h"
#include "status_line.h"

class QAction;

namespace kavel::gui {

class installed_panel;
class progress_panel;
class project_panel;
class release_fetch;
class releases_panel;
class root_row;
class worker_thread;

struct window_options {
    QString root;           // "" for the library's default storage root
    QString child_program;  // the kavel-gui binary that runs installs and fetches
};

class main_window : public QMainWindow {
    Q_OBJECT
   public:
    explicit main_window(window_options options, QWidget *parent = nullptr);
    ~main_window() override;

    // "" for the default root; once the library has taken it, lists the
    // releases and versions of the new root (storage_root_changed), else
    // says why not and keeps the root in use.
    void set_storage_root(const QString &root);
    const QString &storage_root() const;
    void set_project_dir(const QString &dir);
    // The actions that have keys, as Help lists them.
    QList<QAction *> keyed_actions() const;

   signals:
    void storage_root_changed(const QString &root);
    // After each list is shown anew.
    void releases_shown();
    void installed_shown();
    void project_shown();
    void install_ended(bool installed, bool cancelled);
    // The text of the status line changed.
    void message_shown(const QString &text);

   protected:
    void closeEvent(QCloseEvent *event) override;

   private:
    void build_widgets();
    void build_menus();
    void set_tab_order();

    void refresh(bool fetch_now);
    void refresh_installed();
    void show_message(const status_message &message);
    void set_root_changeable(bool changeable);
    void start_install(const QString &version);
    void end_install(const QString &version, bool installed, bool cancelled,
                     const status_message &message);
    void show_shortcuts();
    void show_about();
    // flags: of kavel_clean_json.
    void clean_up(int flags);
    bool confirm_removing_archives();
    bool confirm_quit();

    window_options options_;

    releases_panel *releases_ = nullptr;
    installed_panel *installed_ = nullptr;
    project_panel *project_ = nullptr;
    progress_panel *progress_ = nullptr;
    root_row *root_ = nullptr;
    status_line *message_ = nullptr;
    release_fetch *fetch_ = nullptr;
    QAction *filter_action_ = nullptr;
    QAction *change_root_action_ = nullptr;
    QAction *shortcuts_action_ = nullptr;
    QAction *quit_action_ = nullptr;

    // Last: stopped first, before the widgets their results would reach;
    // the watcher (and a running install) before the library thread.
    std::unique_ptr<worker_thread> library_;
    std::unique_ptr<worker_thread> install_watcher_;
};

}  // namespace kavel::gui
