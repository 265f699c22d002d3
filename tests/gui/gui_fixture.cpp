/*
 * Builds the surroundings of one window test: directories and settings under a temporary home,
 * mirror routes that answer at a chosen pace, and fake interpreters. Two holds let a test stop
 * work midway: a fifo that a held interpreter reads from, and a shared future that the second half
 * of a held archive waits for. Routes and installs are set up first, then the window is opened,
 * and the accessors look up its child widgets. The destructor opens both holds, so nothing stays
 * blocked when a test ends early.
 */
#include "gui_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <stdexcept>
#include <thread>

#include "project_panel.h"
#include "releases_panel.h"
#include "status_line.h"
#include "support/embeddable_archive.h"
#include "support/file_tree.h"
#include "support/storage_tree.h"
#include "version_list_view.h"

namespace kavel::test {
namespace {

// The release index comes in this many pieces, the archive in pieces of
// this size: either way a second or more at the pause below.
constexpr std::size_t k_index_pieces = 40;
constexpr std::size_t k_archive_piece = 8 * 1024;
constexpr auto k_trickle_pause = std::chrono::milliseconds(40);
// Bounds the wait of a held archive, so a test that never releases it cannot block a server thread
// for good.
constexpr auto k_longest_hold = std::chrono::seconds(60);

// Both the route of an archive and the url in the release_file answer come from here, so they
// cannot drift apart.
std::string archive_url_path(const std::string &version) {
    return "/ftp/python/" + version + "/python-" + version + "-embed-amd64.zip";
}

// The digits of a version, as a release id of the lookups.
std::string release_id(const std::string &version) {
    // "3.12.6" becomes "3126". Dropping the dots can make two versions alike (3.1.26 gives the
    // same id), so the entries of k_releases must differ in their digits.
    std::string id;
    for (char c : version)
        if (c != '.') id += c;
    return id;
}

std::string embeddable_archive_sha256() {
    const std::string bytes = embeddable_archive_bytes();
    return QCryptographicHash::hash(
               QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())),
               QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

std::string release_index() {
    std::string index = "[";
    for (const listed_release &entry : k_releases) {
        // Longer than the opening bracket means an entry is already there and needs a comma after
        // it.
        if (index.size() > 1) index += ",";
        index += R"({"name":"Python )" + std::string(entry.version) + R"(","release_date":")" +
                 entry.date + R"(","pre_release":false})";
    }
    return index + "]";
}

// Sends body in pieces of piece bytes with a pause before each.
void serve_in_pieces(httplib::Response &res, std::shared_ptr<const std::string> body,
                     const char *type, std::size_t piece) {
    // The provider is called again with a growing offset until the whole size is sent, after the
    // handler has returned; the captured shared_ptr keeps body alive until then.
    res.set_content_provider(
        body->size(), type,
        [body, piece](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
            std::this_thread::sleep_for(k_trickle_pause);
            return sink.write(body->data() + offset,
                              std::min({length, piece, body->size() - offset}));
        });
}

}  // namespace

// The members are initialized in the order of their declaration: dir_ before the paths built on
// it, release_ before released_. A promise gives out its future only once, so it is shared here
// for every held route to copy.
gui_fixture::gui_fixture()
    : home_(dir_ / "home"),
      root_(home_ + "/.quendrel-kavel"),
      project_(home_ + "/projects/weather-station"),
      released_(release_.get_future().share()) {
    make_dirs(project_);
    // Settings and the default root stay inside the test's directory.
    environment_.set("HOME", home_);
    environment_.set("XDG_CONFIG_HOME", home_ + "/.config");
    server.use_as_python_mirror(environment_);
    // This setting is process-wide and reaches only QSettings objects made later, so it must come
    // before the window.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString(home_ + "/.config"));
}

// The gate opens before the window goes, since a library thread may still be waiting in a held
// interpreter. The archives are released before the server member is destroyed, so a waiting
// handler need not sit out k_longest_hold. The gate is closed last because a fifo loses its unread
// lines once no end is open.
gui_fixture::~gui_fixture() {
    open_gate();
    window_.reset();
    release_held_archives();
    if (gate_ >= 0) ::close(gate_);
}

void gui_fixture::install_interpreter(const std::string &name, bool held) {
    const std::string gate = dir_ / "gate";
    // All held interpreters share one fifo; a second mkfifo on the same path would fail.
    if (held && gate_ < 0) {
        if (::mkfifo(gate.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
        // Read and write ends at once: opening never blocks, and a line
        // written before the interpreter runs waits in the fifo for it.
        gate_ = ::open(gate.c_str(), O_RDWR | O_CLOEXEC);
        if (gate_ < 0) throw std::runtime_error("cannot open the gate");
    }
    // Run as "python -I -m venv DIR", the script finds DIR in $4. A held one leaves the .waiting
    // file before it blocks in read, which is how waiting_at_gate() learns of it.
    const std::string script =
        "#!/bin/sh\n" + (held ? ": > '" + gate + ".waiting'\nread line < '" + gate + "'\n" : "") +
        "mkdir -p \"$4/bin\" && : > \"$4/bin/python\" &&\n"
        "echo 'version = " +
        name + "' > \"$4/pyvenv.cfg\"\n";
    fake_install(name);
    const std::string python = version_dir(name) + "/python";
    // Written after fake_install, so this script is what stays at the path.
    write_file(python, script);
    ::chmod(python.c_str(), 0755);
}

bool gui_fixture::waiting_at_gate() const {
    // The marker is not removed after the run, so it tells only of the first held run in a
    // fixture.
    return exists(dir_ / "gate.waiting");
}

void gui_fixture::open_gate() {
    // Without a held interpreter there is no fifo, and the destructor can call this regardless.
    if (gate_ < 0) return;
    // One line per held run; a few to spare.
    static constexpr char k_lines[] = "go\ngo\ngo\ngo\n";
    // Never full: a fifo holds a page, and each run reads its line.
    const ssize_t written = ::write(gate_, k_lines, sizeof k_lines - 1);
    static_cast<void>(written);
}

void gui_fixture::release_held_archives() {
    try {
        // A promise can be set only once, and the destructor calls this again after a test has
        // done so. Archives requested after the release are not held either.
        release_.set_value();
    } catch (const std::future_error &) {  // already released
    }
}

void gui_fixture::serve_release_index(bool trickle) {
    auto body = std::make_shared<const std::string>(release_index());
    server.on("/api/v2/downloads/release/", [body, trickle](const httplib::Request &req,
                                                            httplib::Response &res) {
        // The same path with a name is the release lookup of a digest.
        if (req.has_param("name")) {
            const std::string name = req.get_param_value("name");
            // "Python 3.12.6" gives "3.12.6", and the resource_uri then ends in "3126/", the id
            // that the release_file route below compares with. A name without a blank is taken
            // whole, as npos + 1 is 0.
            const std::string version = name.substr(name.find(' ') + 1);
            return res.set_content(R"([{"name":")" + name +
                                       R"(","resource_uri":"/api/v2/downloads/release/)" +
                                       release_id(version) + R"(/"}])",
                                   "application/json");
        }
        // The index is 293 bytes, so a piece is 293 / 40 + 1 = 8 bytes: 37 pieces, about 1.5
        // seconds of pauses.
        if (trickle)
            serve_in_pieces(res, body, "application/json", body->size() / k_index_pieces + 1);
        else
            res.set_content(*body, "application/json");
    });
    // Each release's embeddable archive, and its SHA-256, which every
    // archive the mirror serves has.
    server.on(
        "/api/v2/downloads/release_file/", [](const httplib::Request &req, httplib::Response &res) {
            // The ids in k_releases differ, so at most one entry matches and no comma is needed;
            // an unknown id gets an empty list.
            std::string files = "[";
            for (const listed_release &entry : k_releases)
                if (release_id(entry.version) == req.get_param_value("release"))
                    files += R"({"url":"https://www.python.org)" + archive_url_path(entry.version) +
                             R"(","sha256_sum":")" + embeddable_archive_sha256() + R"("})";
            res.set_content(files + "]", "application/json");
        });
}

void gui_fixture::serve_archive(const std::string &version, archive_pace pace) {
    auto body = std::make_shared<const std::string>(embeddable_archive_bytes());
    switch (pace) {
        case archive_pace::full_speed:
            return server.serve(archive_url_path(version), *body);
        case archive_pace::trickle:
            return server.on(archive_url_path(version),
                             [body](const httplib::Request &, httplib::Response &res) {
                                 serve_in_pieces(res, body, "application/zip", k_archive_piece);
                             });
        case archive_pace::held_half:
            return server.on(archive_url_path(version), [body, released = released_](
                                                            const httplib::Request &,
                                                            httplib::Response &res) {
                res.set_content_provider(
                    body->size(), "application/zip",
                    [body, released](std::size_t offset, std::size_t length,
                                     httplib::DataSink &sink) {
                        // With 1001 bytes, the call at offset 0 sends up to byte 500 at once; the
                        // call at 500 waits, then sends the other 501. When the wait runs out, the
                        // rest is sent all the same.
                        const std::size_t half = body->size() / 2;
                        if (offset >= half) released.wait_for(k_longest_hold);
                        const std::size_t end = offset < half ? half : body->size();
                        return sink.write(body->data() + offset, std::min(length, end - offset));
                    });
            });
    }
}

void gui_fixture::fake_install(const std::string &name) const {
    // The member hides the free function of the same name, hence the qualification.
    test::fake_install(root_, name);
}

void gui_fixture::make_active(const std::string &name) const {
    test::make_active(root_, name);
}

gui::main_window &gui_fixture::show_window() {
    // Assigning builds the new window before an earlier one is destroyed.
    window_ = std::make_unique<gui::main_window>(
        gui::window_options{QString::fromStdString(root_), QStringLiteral(KAVEL_GUI_PATH)});
    window_->show();
    window_->activateWindow();
    if (!QTest::qWaitForWindowActive(window_.get()))
        throw std::runtime_error("the window never became active");
    return *window_;
}

gui::main_window &gui_fixture::open_window() {
    window_ = std::make_unique<gui::main_window>(
        gui::window_options{QString::fromStdString(root_), QStringLiteral(KAVEL_GUI_PATH)});
    // The spies must exist before the window is shown. A list may arrive while the window is still
    // becoming active, and wait() sees only later signals, so the check below looks at isEmpty()
    // first.
    QSignalSpy releases(window_.get(), &gui::main_window::releases_shown);
    QSignalSpy installed(window_.get(), &gui::main_window::installed_shown);
    window_->show();
    window_->activateWindow();
    if (!QTest::qWaitForWindowActive(window_.get()))
        throw std::runtime_error("the window never became active");
    if ((releases.isEmpty() && !releases.wait(k_wait_ms)) ||
        (installed.isEmpty() && !installed.wait(k_wait_ms)))
        throw std::runtime_error("the lists never came");
    return *window_;
}

gui::version_list_view *gui_fixture::releases_view() {
    return widget<gui::version_list_view>("releases");
}

gui::version_list_view *gui_fixture::installed_view() {
    return widget<gui::version_list_view>("installed");
}

gui::releases_panel *gui_fixture::releases() {
    // Found by type, not by object name; like the other accessors it needs a window that has been
    // made.
    return window_->findChild<gui::releases_panel *>();
}

gui::project_panel *gui_fixture::project_panel() {
    return window_->findChild<gui::project_panel *>();
}

gui::status_line *gui_fixture::status() {
    return widget<gui::status_line>("message");
}

QString gui_fixture::message() {
    return status()->text();
}

}  // namespace kavel::test
