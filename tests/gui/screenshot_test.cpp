// The window as the README shows it, at its start size on the screen it
// gets: with versions installed and a project chosen, during an install,
// and offline. KAVEL_GUI_SCREENSHOT_DIR names a folder to write them to
// (scripts/gui-screenshot).
#include <QProgressBar>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include "fixture_per_function.h"
#include "gui_fixture.h"
#include "gui_test_main.h"
#include "support/closed_port.h"
#include "support/file_tree.h"

using kavel::gui::main_window;
using kavel::test::archive_pace;
using kavel::test::gui_fixture;
using kavel::test::k_wait_ms;

namespace {

// A window drawn with its fonts has many colours; one without is a few flat ones.
void expect_drawn_and_save(main_window &window, const char *name) {
    const QImage image = window.grab().toImage();
    QCOMPARE(image.size(), window.size() * window.devicePixelRatio());
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
    QVERIFY2(colours.size() > 50, qPrintable(QString::number(colours.size())));
    if (const QString dir = qEnvironmentVariable("KAVEL_GUI_SCREENSHOT_DIR"); !dir.isEmpty())
        QVERIFY(image.save(dir + QLatin1Char('/') + QLatin1String(name)));
}

// Two versions, one active, and a project that asks for a range.
void furnish(const gui_fixture &world) {
    world.fake_install("3.12.6");
    world.fake_install("3.11.9");
    world.make_active("3.12.6");
    kavel::test::write_file(
        world.project() + "/pyproject.toml",
        "[project]\nname = \"weather-station\"\nrequires-python = \">=3.11\"\n");
}

}  // namespace

class screenshot_test : public kavel::test::fixture_per_function {
    Q_OBJECT
   public:
    screenshot_test() : fixture_per_function(served::nothing) {}

   private slots:
    void screenshot_of_the_window();
    void screenshot_of_an_install();
    void screenshot_offline();
};

void screenshot_test::screenshot_of_the_window() {
    world_->serve_release_index();
    furnish(*world_);
    main_window &window = world_->open_window();
    QSignalSpy shown(&window, &main_window::project_shown);
    window.set_project_dir(QString::fromStdString(world_->project()));
    QVERIFY(shown.wait(k_wait_ms));
    expect_drawn_and_save(window, "kavel-gui.png");
}

void screenshot_test::screenshot_of_an_install() {
    world_->serve_release_index();
    world_->serve_archive("3.13.0", archive_pace::held_half);
    furnish(*world_);
    main_window &window = world_->open_window();
    QSignalSpy shown(&window, &main_window::project_shown);
    window.set_project_dir(QString::fromStdString(world_->project()));
    QVERIFY(shown.wait(k_wait_ms));
    QVERIFY(kavel::test::select_row(world_->releases_view(), "3.13.0"));
    QTest::keyClick(world_->releases_view(), Qt::Key_I, Qt::ControlModifier);
    QTRY_VERIFY_WITH_TIMEOUT(world_->widget<QProgressBar>("progress")->value() >= 40, k_wait_ms);
    expect_drawn_and_save(window, "kavel-gui-install.png");
}

void screenshot_test::screenshot_offline() {
    kavel::test::env_guard env;
    kavel::test::use_closed_port_mirror(env);
    furnish(*world_);
    main_window &window = world_->open_window();
    QSignalSpy shown(&window, &main_window::project_shown);
    window.set_project_dir(QString::fromStdString(world_->project()));
    QVERIFY(shown.wait(k_wait_ms));
    expect_drawn_and_save(window, "kavel-gui-offline.png");
}

KAVEL_GUI_TEST(screenshot_test);
#include "screenshot_test.moc"
