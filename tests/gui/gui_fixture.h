// One test's world for kavel-gui: a temporary home, storage root and
// project folder, a local mirror serving a release index and the archive of
// an embeddable interpreter, and the window itself, shown and active.
#pragma once

#include <QString>
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "main_window.h"
#include "support/env_guard.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

class QWidget;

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

    // Makes the window on root(), shows it and waits until it is active and
    // both lists are shown.
    gui::main_window &open_window();
    gui::main_window &window() { return *window_; }
    void close_window() { window_.reset(); }
    template <typename Widget>
    Widget *widget(const char *name) {
        return window_->findChild<Widget *>(QLatin1String(name));
    }

    http_server server;

   private:
    env_guard environment_;  // HOME, XDG_CONFIG_HOME and the mirror, put back at the end
    temp_dir dir_;
    std::string home_, root_, project_;
    std::promise<void> release_;
    std::shared_future<void> released_;
    std::unique_ptr<gui::main_window> window_;
};

// The release index the mirror serves, newest last so that the window's
// order is its own.
inline constexpr const char *k_releases[] = {"3.11.9", "3.12.6", "3.13.0"};
// How long a test waits for the window before it fails.
inline constexpr int k_wait_ms = 30000;

}  // namespace kavel::test
