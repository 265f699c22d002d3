// The window's releases box: the releases that can be installed, narrowed
// by a version request and sorted by any column, where the list came from
// (live, cached or the built-in table, and why), and Install.
#pragma once

#include <QGroupBox>
#include <QList>
#include <QString>
#include <vector>

#include "library_lists.h"
#include "release_fetch.h"

class QAction;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kavel::gui {

class elided_label;
class release_model;
class request_filter;
class version_list_view;
class worker_thread;

class releases_panel : public QGroupBox {
    Q_OBJECT
   public:
    // Matches requests on library, which must outlive the panel's calls.
    releases_panel(worker_thread &library, QWidget *parent);

    void show_fetching();
    void show_releases(const release_list &list);
    void show_fetch_failure(const library_failure &failure);
    void set_installed(const std::vector<installed_version> &installed);
    void set_install_running(bool running);
    // Puts request into the filter; once it applies, install_first starts
    // an install of the newest release it names.
    void show_request(const QString &request, bool install_first);
    void focus_filter();

    QString selected_release() const;
    QAction *install_action() const { return install_action_; }
    QAction *refresh_action() const { return refresh_action_; }
    // The panel's controls in the order Tab visits them.
    QList<QWidget *> tab_chain() const;

   signals:
    void install_requested(const QString &version);
    void refresh_requested();
    // The rows shown follow the filter's text.
    void filter_applied();
    // A new list (or the failure to get one) is shown, filtered, its first
    // row current.
    void list_shown();
    // A sentence for the status line when a list has come.
    void listed(const QString &text, const QString &details, bool failure);

   private:
    void on_filter_applied();
    void install_selected();
    void update_note();
    void update_actions();
    QString newest_shown() const;

    release_model *model_ = nullptr;
    request_filter *filter_ = nullptr;
    bool fetching_ = false;
    bool install_running_ = false;
    bool install_first_ = false;
    bool list_pending_ = false;  // list_shown is due once the filter applies

    QLineEdit *filter_edit_ = nullptr;
    QPushButton *refresh_button_ = nullptr;
    version_list_view *view_ = nullptr;
    QLabel *note_ = nullptr;
    elided_label *source_ = nullptr;
    QPushButton *install_button_ = nullptr;
    QAction *install_action_ = nullptr;
    QAction *refresh_action_ = nullptr;
};

}  // namespace kavel::gui
