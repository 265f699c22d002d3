#include "gui_fixture.h"

#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <stdexcept>
#include <thread>

#include "support/embeddable_archive.h"
#include "support/file_tree.h"
#include "support/storage_tree.h"

namespace kavel::test {
namespace {

// The release index comes in this many pieces, the archive in pieces of
// this size: either way a second or more at the pause below.
constexpr std::size_t k_index_pieces = 40;
constexpr std::size_t k_archive_piece = 8 * 1024;
constexpr auto k_trickle_pause = std::chrono::milliseconds(40);
constexpr auto k_longest_hold = std::chrono::seconds(60);

std::string archive_url_path(const std::string &version) {
    return "/ftp/python/" + version + "/python-" + version + "-embed-amd64.zip";
}

std::string release_index() {
    std::string index = "[";
    for (const char *version : k_releases) {
        if (index.size() > 1) index += ",";
        index += R"({"name":"Python )" + std::string(version) +
                 R"(","release_date":"2024-09-07","pre_release":false})";
    }
    return index + "]";
}

// Sends body in pieces of piece bytes with a pause before each.
void serve_in_pieces(httplib::Response &res, std::shared_ptr<const std::string> body,
                     const char *type, std::size_t piece) {
    res.set_content_provider(
        body->size(), type,
        [body, piece](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
            std::this_thread::sleep_for(k_trickle_pause);
            return sink.write(body->data() + offset,
                              std::min({length, piece, body->size() - offset}));
        });
}

}  // namespace

gui_fixture::gui_fixture()
    : home_(dir_ / "home"),
      root_(dir_ / "root"),
      project_(dir_ / "project"),
      released_(release_.get_future().share()) {
    make_dirs(home_);
    make_dirs(project_);
    // Settings and the default root stay inside the test's directory.
    environment_.set("HOME", home_);
    environment_.set("XDG_CONFIG_HOME", home_ + "/.config");
    server.use_as_python_mirror(environment_);
}

gui_fixture::~gui_fixture() {
    window_.reset();
    release_held_archives();
}

void gui_fixture::release_held_archives() {
    try {
        release_.set_value();
    } catch (const std::future_error &) {  // already released
    }
}

void gui_fixture::serve_release_index(bool trickle) {
    if (!trickle) return server.serve("/api/v2/downloads/release/", release_index());
    auto body = std::make_shared<const std::string>(release_index());
    server.on("/api/v2/downloads/release/",
              [body](const httplib::Request &, httplib::Response &res) {
                  serve_in_pieces(res, body, "application/json", body->size() / k_index_pieces + 1);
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
                        const std::size_t half = body->size() / 2;
                        if (offset >= half) released.wait_for(k_longest_hold);
                        const std::size_t end = offset < half ? half : body->size();
                        return sink.write(body->data() + offset, std::min(length, end - offset));
                    });
            });
    }
}

void gui_fixture::fake_install(const std::string &name) const {
    test::fake_install(root_, name);
}

void gui_fixture::make_active(const std::string &name) const {
    test::make_active(root_, name);
}

gui::main_window &gui_fixture::open_window() {
    window_ = std::make_unique<gui::main_window>(
        gui::window_options{QString::fromStdString(root_), QStringLiteral(KAVEL_GUI_PATH)});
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

}  // namespace kavel::test
