// The window and the network: a server that accepts and never answers holds
// up nothing local (the installed list, the project, Use) and quitting ends
// the fetch at once; a server that trickles never freezes the window.
#include <signal.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <chrono>

#include "fixture_per_function.h"
#include "gui_fixture.h"
#include "gui_test_main.h"
#include "release_child.h"
#include "support/fault_server.h"
#include "support/file_tree.h"
#include "version_list_view.h"

using kavel::gui::main_window;
using kavel::test::archive_pace;
using kavel::test::column_texts;
using kavel::test::k_wait_ms;
using kavel::test::select_row;
using kavel::test::stall_meter;

namespace {

// Far longer than any bound below: a call that waited for the server
// would outlast every wait of the test.
constexpr auto k_silence = std::chrono::hours(1);

}  // namespace

class responsiveness_test : public kavel::test::fixture_per_function {
    Q_OBJECT
   public:
    responsiveness_test() : fixture_per_function(served::nothing) {}

   private slots:
    void local_work_never_waits_for_a_silent_server();
    void stays_responsive_while_a_slow_server_trickles();
};

void responsiveness_test::local_work_never_waits_for_a_silent_server() {
    kavel::test::fault_server silent;
    silent.reply({.head = "", .body = "", .stall = k_silence});
    kavel::test::env_guard env;
    env.set("KAVEL_PYTHON_MIRROR", silent.origin());
    env.set("KAVEL_HTTP_TIMEOUT", "86400");
    world_->fake_install("3.11.9");
    world_->fake_install("3.12.6");
    kavel::test::write_file(world_->project() + "/.python-version", "3.12\n");

    auto window = std::make_unique<main_window>(kavel::gui::window_options{
        QString::fromStdString(world_->root()), QStringLiteral(KAVEL_GUI_PATH)});
    QSignalSpy releases(window.get(), &main_window::releases_shown);
    QSignalSpy installed(window.get(), &main_window::installed_shown);
    QSignalSpy project(window.get(), &main_window::project_shown);
    window->show();
    window->set_project_dir(QString::fromStdString(world_->project()));
    QTRY_VERIFY_WITH_TIMEOUT(silent.connections() >= 1, k_wait_ms);
    if (installed.isEmpty()) QVERIFY(installed.wait(k_wait_ms));
    if (project.isEmpty()) QVERIFY(project.wait(k_wait_ms));
    QVERIFY(releases.isEmpty());  // still waiting on the server

    auto *list = window->findChild<kavel::gui::version_list_view *>("installed");
    QCOMPARE(column_texts(list, 0), (QStringList{"3.12.6", "3.11.9"}));
    QCOMPARE(window->findChild<QLabel *>("project_version")->text(),
             QStringLiteral("3.12 (from .python-version)"));
    QVERIFY(window->findChild<QPushButton *>("create_venv")->isEnabled());
    QVERIFY(select_row(list, "3.11.9"));
    QSignalSpy messages(window.get(), &main_window::message_shown);
    QTest::mouseClick(window->findChild<QPushButton *>("use"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(
        !messages.isEmpty() && messages.last().at(0).toString() == "Now using Python 3.11.9",
        k_wait_ms);

    // Quit: the window goes, and with it the fetch, at once.
    const auto fetching =
        kavel::test::children_of(kavel::gui::k_release_child_flag, world_->root());
    QCOMPARE(fetching.size(), std::size_t{1});
    QTest::keyClick(list, Qt::Key_Q, Qt::ControlModifier);
    QVERIFY(!window->isVisible());
    QElapsedTimer quitting;
    quitting.start();
    window.reset();
    QVERIFY2(quitting.elapsed() < k_wait_ms, qPrintable(QString::number(quitting.elapsed())));
    QVERIFY(::kill(fetching.front(), 0) != 0);  // ended and reaped
    QVERIFY(releases.isEmpty());
}

void responsiveness_test::stays_responsive_while_a_slow_server_trickles() {
    // The release index, fetched by the release child, and the archive,
    // fetched by the install child, both come in small pieces.
    world_->serve_release_index(true);
    world_->serve_archive("3.12.6", archive_pace::trickle);
    main_window window({QString::fromStdString(world_->root()), QStringLiteral(KAVEL_GUI_PATH)});
    QSignalSpy releases_shown(&window, &main_window::releases_shown);
    auto meter = std::make_unique<stall_meter>();
    QElapsedTimer listing;
    listing.start();
    window.show();
    // Typing is handled while the list is still coming.
    auto *filter = window.findChild<QLineEdit *>("release_filter");
    QTest::keyClicks(filter, "3.12");
    QCOMPARE(filter->text(), QStringLiteral("3.12"));
    QVERIFY(releases_shown.isEmpty());
    QVERIFY(releases_shown.wait(k_wait_ms));
    const qint64 listing_ms = listing.elapsed();
    // A window blocked in the call would have stalled for all of it.
    QVERIFY2(listing_ms >= 1000, qPrintable(QString::number(listing_ms)));
    QVERIFY2(
        meter->responsive_over(listing_ms),
        qPrintable(QStringLiteral("stalled %1 ms of %2").arg(meter->longest_ms()).arg(listing_ms)));
    auto *view = window.findChild<kavel::gui::version_list_view *>("releases");
    QTRY_COMPARE_WITH_TIMEOUT(column_texts(view, 0), QStringList{"3.12.6"}, k_wait_ms);

    meter = std::make_unique<stall_meter>();
    auto *progress = window.findChild<QProgressBar *>("progress");
    QList<int> values;
    connect(progress, &QProgressBar::valueChanged, [&](int value) { values << value; });
    QSignalSpy ended(&window, &main_window::install_ended);
    QElapsedTimer installing;
    installing.start();
    QTest::keyClick(filter, Qt::Key_Return);
    QVERIFY(ended.wait(k_wait_ms));
    QVERIFY(ended.first().at(0).toBool());
    const qint64 install_ms = installing.elapsed();
    QVERIFY2(install_ms >= 1000, qPrintable(QString::number(install_ms)));
    QVERIFY2(
        meter->responsive_over(install_ms),
        qPrintable(QStringLiteral("stalled %1 ms of %2").arg(meter->longest_ms()).arg(install_ms)));
    // The bar moved on in many steps while the archive trickled in.
    QVERIFY2(values.size() >= 10, qPrintable(QString::number(values.size())));
}

KAVEL_GUI_TEST(responsiveness_test);
#include "responsiveness_test.moc"
