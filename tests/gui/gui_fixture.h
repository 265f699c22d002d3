// One test's world for kavel-gui: a temporary home holding the storage root
// and a project folder (where a user keeps them, so the window shows
// "~/.quendrel-kavel"), settings kept in that home, a local mirror serving a
// release index and the archive of an embeddable interpreter, and the window
// itself, shown and active. The environment is restored when it ends.
#pragma once

#include <QString>
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "gui_test_support.h"
#include "main_window.h"
#include "project_panel.h"
#include "releases_panel.h"
#include "status_line.h"
#include "support/env_guard.h"
#include "support/http_server.h"
#include "support/temp_dir.h"
#include "version_list_view.h"

namespace kavel::test {

// How the mirror sends an archive.
enum class archive_pace {
    full_speed,
    trickle,    // small pieces with pauses between them, never stopping
    held_half,  // the first half at once, the rest only once released
};

class gui_fixture {
   public:
    gui_fixture();
    ~gui_fixture();
    gui_fixture(const gui_fixture &) = delete;
    gui_fixture &operator=(const gui_fixture &) = delete;

    const std::string &home() const { return home_; }
    const std::string &root() const { return root_; }
    const std::string &project() const { return project_; }
    std::string version_dir(const std::string &name) const { return root_ + "/versions/" + name; }
    std::string archive_path(const std::string &name) const {
        return root_ + "/downloads/python-" + name + "-embed-amd64.zip";
    }

    // The release index lists k_releases; served slowly when trickle.
    void serve_release_index(bool trickle = false);
    void serve_archive(const std::string &version, archive_pace pace);
    // Lets a held archive go on (also done when the fixture ends).
    void release_held_archives();

    void fake_install(const std::string &name) const;
    void make_active(const std::string &name) const;
    // Installs name with a "python" that, run as "python -I -m venv DIR",
    // makes DIR a real environment (bin/python and pyvenv.cfg); when held,
    // only once open_gate() is called, and the library thread waits in it
    // until then.
    void install_interpreter(const std::string &name, bool held);
    // A held interpreter has started and waits.
    bool waiting_at_gate() const;
    void open_gate();

    // Makes the window on root(), shows it and waits until it is active and
    // both lists are shown.
    gui::main_window &open_window();
    // Makes the window on root() and shows it, waiting for nothing more.
    gui::main_window &show_window();
    gui::main_window &window() { return *window_; }
    void close_window() { window_.reset(); }
    template <typename Widget>
    Widget *widget(const char *name) {
        return window_->findChild<Widget *>(QLatin1String(name));
    }
    gui::version_list_view *releases_view();
    gui::version_list_view *installed_view();
    gui::releases_panel *releases();
    gui::project_panel *project_panel();
    // The status line's whole text.
    QString message();
    gui::status_line *status();

    http_server server;

   private:
    env_guard environment_;  // HOME, XDG_CONFIG_HOME and the mirror, put back at the end
    temp_dir dir_;
    std::string home_, root_, project_;
    int gate_ = -1;  // both ends of the fifo a held interpreter reads
    std::promise<void> release_;
    std::shared_future<void> released_;
    std::unique_ptr<gui::main_window> window_;
};

// The release index the mirror serves, in no order, so that the window's
// order is its own; 3.9.20 came out after 3.11.9.
struct listed_release {
    const char *version;
    const char *date;
};
inline constexpr listed_release k_releases[] = {{"3.12.6", "2024-09-07"},
                                                {"3.9.20", "2024-09-06"},
                                                {"3.13.0", "2024-10-07"},
                                                {"3.11.9", "2024-04-02"}};
// How long a test waits for the window before it fails.
inline constexpr int k_wait_ms = 30000;

}  // namespace kavel::test
