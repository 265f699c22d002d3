// The install row: progress to 100 %, a speed that reads at any rate,
// Cancel (also by Esc, but only from the row), "Use it now" afterwards,
// quitting that asks first, closing that ends the install child, and
// progress that keeps coming while the library thread is busy.
#include <signal.h>

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include "fixture_per_function.h"
#include "gui_fixture.h"
#include "gui_test_main.h"
#include "install_child.h"
#include "progress_panel.h"
#include "status_line.h"
#include "support/embeddable_archive.h"
#include "support/file_tree.h"
#include "version_list_view.h"

using kavel::gui::main_window;
using kavel::test::archive_pace;
using kavel::test::column_texts;
using kavel::test::exists;
using kavel::test::gui_fixture;
using kavel::test::k_wait_ms;
using kavel::test::select_row;

namespace {

// Selects version in the release list and clicks Install, as a user would.
void click_install(gui_fixture &world, const QString &version) {
    // QVERIFY returns from this helper alone. When the row is missing, nothing is clicked and the
    // calling test runs on, already marked as failed.
    QVERIFY(select_row(world.releases_view(), version));
    QTest::mouseClick(world.widget<QPushButton>("install"), Qt::LeftButton);
}

}  // namespace

// Until the bar shows that the held archive's first half has come.
#define WAIT_HALF_WAY() \
    QTRY_VERIFY_WITH_TIMEOUT(world_->widget<QProgressBar>("progress")->value() >= 40, k_wait_ms)

// QtTest runs each private slot as a test function of its own. They share no state through this
// class, which has no fields; what they work on is reached through world_ from the base class.
class install_progress_test : public kavel::test::fixture_per_function {
    Q_OBJECT
   private slots:
    void install_reaches_100_percent_and_offers_use_it_now();
    void a_slow_download_reads_in_kib_per_second();
    void cancel_mid_download_leaves_no_archive_and_no_version();
    void esc_cancels_only_from_the_install_row();
    void quitting_during_an_install_asks_first();
    void closing_the_window_ends_a_running_install();
    void install_progress_keeps_coming_while_the_library_is_busy();
    void a_failed_install_is_told_in_the_users_terms();
};

// Follows one install from click to use. The bar's changes are recorded on the way, the files and
// texts are checked once install_ended has come, and then the offer in the row is taken up.
void install_progress_test::install_reaches_100_percent_and_offers_use_it_now() {
    world_->serve_archive("3.12.6", archive_pace::full_speed);
    main_window &window = world_->open_window();
    auto *progress = world_->widget<QProgressBar>("progress");
    auto *label = world_->widget<QLabel>("progress_label");
    std::vector<int> values;
    QStringList phases;
    connect(progress, &QProgressBar::valueChanged, [&](int value) {
        values.push_back(value);
        // Keeps the first two words of the label, so "Downloading 3.12.6: 1.0 MiB of ..." becomes
        // "Downloading 3.12.6:". That is why the phases compared below end in a colon.
        const QString phase = label->text().section(' ', 0, 1);
        // A phase is added only when it differs from the last one, so many steps of one download
        // leave a single entry and last() is the phase the bar ended in.
        if (phases.isEmpty() || phases.last() != phase) phases << phase;
    });
    // Both spies exist before the click, so no signal the install leads to can slip by unrecorded.
    QSignalSpy ended(&window, &main_window::install_ended);
    QSignalSpy listed(&window, &main_window::installed_shown);
    click_install(*world_, "3.12.6");
    QVERIFY(progress->isVisible());
    QVERIFY(ended.wait(k_wait_ms));
    QCOMPARE(ended.first().at(0).toBool(), true);

    QVERIFY(!values.empty());
    QCOMPARE(values.back(), 100);
    QVERIFY2(phases.contains("Downloading 3.12.6:"), qPrintable(phases.join(", ")));
    QCOMPARE(phases.last(), QStringLiteral("Unpacking 3.12.6:"));
    const QString installed =
        QStringLiteral("Installed Python 3.12.6; its SHA-256 matched the published one");
    QCOMPARE(world_->message(), installed);
    // The digest itself is one hover away.
    QVERIFY(world_->status()->toolTip().contains(QRegularExpression("SHA-256 [0-9a-f]{64}$")));
    // The list is polled rather than compared at once, since install_ended does not promise that
    // the list has been refreshed already.
    QTRY_COMPARE_WITH_TIMEOUT(column_texts(world_->installed_view(), 0), QStringList{"3.12.6"},
                              k_wait_ms);
    for (const std::string &file : kavel::test::embeddable_archive_files())
        QVERIFY2(exists(world_->version_dir("3.12.6") + "/" + file), file.c_str());
    // The archive stays in the downloads after a successful install, and it must equal the served
    // one byte for byte.
    QCOMPARE(kavel::test::read_file(world_->archive_path("3.12.6")),
             kavel::test::embeddable_archive_bytes());
    // The release row is still selected, but its version is installed now, so there is nothing
    // left to install.
    QVERIFY(!world_->widget<QPushButton>("install")->isEnabled());

    // The row now says what came and offers to use it.
    auto *use_now = world_->widget<QPushButton>("use_now");
    QVERIFY(use_now->isVisible());
    QVERIFY(!progress->isVisible());
    QCOMPARE(label->text(), installed);
    listed.clear();
    QTest::mouseClick(use_now, Qt::LeftButton);
    // wait() runs the event loop until the signal comes once more; the message and the list are
    // read only after that.
    QVERIFY(listed.wait(k_wait_ms));
    QCOMPARE(world_->message(), QStringLiteral("Now using Python 3.12.6"));
    QCOMPARE(column_texts(world_->installed_view(), 0), QStringList{"3.12.6 (active)"});
    QVERIFY(!world_->widget<kavel::gui::progress_panel>("progress_panel")->isVisible());
}

void install_progress_test::a_slow_download_reads_in_kib_per_second() {
    // A trickle of well under a MiB a second, "0.2 MiB/s" before: bytes,
    // total, a speed in KiB/s and the time left.
    world_->serve_archive("3.12.6", archive_pace::trickle);
    main_window &window = world_->open_window();
    QSignalSpy ended(&window, &main_window::install_ended);
    auto *label = world_->widget<QLabel>("progress_label");
    QStringList labels;
    // Collects the label at every change of the bar, so the checks below look at the whole history
    // and not just at the text that happens to be shown when they run.
    connect(world_->widget<QProgressBar>("progress"), &QProgressBar::valueChanged,
            [&] { labels << label->text(); });
    click_install(*world_, "3.12.6");
    // One matching label is enough, as early ones may lack a speed or a time left. "Downloading
    // 3.12.6: 40.0 KiB of 1.2 MiB at 180 KiB/s, 6 s left" would match; a speed with decimals, such
    // as 180.5 KiB/s, would not.
    QTRY_VERIFY_WITH_TIMEOUT(
        !labels
             .filter(QRegularExpression(
                 "^Downloading 3\\.12\\.6: [0-9.]+ (B|KiB|MiB) of [0-9.]+ (KiB|MiB) at [0-9]+ "
                 "KiB/s, ([0-9]+ (s|min)|less than a second).* left$"))
             .isEmpty(),
        k_wait_ms);
    QVERIFY(labels.filter("MiB/s").isEmpty());
    // Lets the trickle run to its end, so the test does not return with the install still going.
    QVERIFY(ended.wait(k_wait_ms));
}

// Cancels while the archive is held half way, checks that neither files nor the row remain, and
// then installs the same version again to show that the cancel left nothing in the way.
void install_progress_test::cancel_mid_download_leaves_no_archive_and_no_version() {
    world_->serve_archive("3.12.6", archive_pace::held_half);
    main_window &window = world_->open_window();
    QSignalSpy ended(&window, &main_window::install_ended);
    click_install(*world_, "3.12.6");
    WAIT_HALF_WAY();
    QTest::mouseClick(world_->widget<QPushButton>("cancel"), Qt::LeftButton);
    QVERIFY(ended.wait(k_wait_ms));
    // install_ended carries two flags, success first and cancelled second. A cancel gives false
    // and true, a failed download false and false.
    QCOMPARE(ended.first().at(0).toBool(), false);
    QCOMPARE(ended.first().at(1).toBool(), true);

    QVERIFY(!exists(world_->archive_path("3.12.6")));
    QVERIFY(!exists(world_->version_dir("3.12.6")));
    QCOMPARE(world_->message(),
             QStringLiteral("Cancelled the install of Python 3.12.6; nothing of it was kept"));
    // The library's cancel: no partial download, nothing staged.
    QCOMPARE(kavel::test::entries_of(world_->root() + "/downloads"), std::vector<std::string>{});
    // The staging folder need not exist after a cancel this early, so its entries are read only
    // when it does.
    if (exists(world_->root() + "/staging"))
        QCOMPARE(kavel::test::entries_of(world_->root() + "/staging"), std::vector<std::string>{});
    QVERIFY(!world_->widget<kavel::gui::progress_panel>("progress_panel")->isVisible());

    // The next try starts afresh and completes.
    world_->release_held_archives();
    // Replaces the held pace for the same version; with that still in force the second try would
    // stop half way too.
    world_->serve_archive("3.12.6", archive_pace::full_speed);
    // Drops the cancelled run's entry, so that first() below is the result of the second try.
    ended.clear();
    // The release row is still selected from the first try, so a click on Install is enough.
    QTest::mouseClick(world_->widget<QPushButton>("install"), Qt::LeftButton);
    QVERIFY(ended.wait(k_wait_ms));
    QCOMPARE(ended.first().at(0).toBool(), true);
    QCOMPARE(kavel::test::read_file(world_->archive_path("3.12.6")),
             kavel::test::embeddable_archive_bytes());
}

// Sends Esc to two widgets outside the install row and then to Cancel itself. The held archive
// keeps the install from finishing by itself in between, so an end can only come from a key.
void install_progress_test::esc_cancels_only_from_the_install_row() {
    world_->serve_archive("3.12.6", archive_pace::held_half);
    main_window &window = world_->open_window();
    QSignalSpy ended(&window, &main_window::install_ended);
    click_install(*world_, "3.12.6");
    WAIT_HALF_WAY();
    auto *cancel = world_->widget<QPushButton>("cancel");
    // Esc in a list or a field is theirs: the install goes on.
    for (QWidget *elsewhere : {static_cast<QWidget *>(world_->releases_view()),
                               static_cast<QWidget *>(world_->widget<QLineEdit>("venv_dir"))}) {
        elsewhere->setFocus();
        QTest::keyClick(elsewhere, Qt::Key_Escape);
        // A Cancel button that is still enabled is taken as the sign that the key did not cancel;
        // the object name in the failure tells which widget let it through.
        QVERIFY2(cancel->isEnabled(), qPrintable(elsewhere->objectName()));
    }
    QVERIFY(ended.isEmpty());
    cancel->setFocus(Qt::TabFocusReason);
    QTest::keyClick(cancel, Qt::Key_Escape);
    QVERIFY(ended.wait(k_wait_ms));
    // The second flag tells a cancel from a failure, which would end the install as well.
    QVERIFY(ended.first().at(1).toBool());
}

// Asks to quit twice, declining first and agreeing second, with the same install held half way
// throughout.
void install_progress_test::quitting_during_an_install_asks_first() {
    world_->serve_archive("3.12.6", archive_pace::held_half);
    main_window &window = world_->open_window();
    click_install(*world_, "3.12.6");
    WAIT_HALF_WAY();

    // The answer is set up before the key is sent, because keyClick returns only once the question
    // has been closed. By then the list holds the buttons' texts.
    const auto buttons = kavel::test::answer_next_question("Keep installing");
    QTest::keyClick(world_->releases_view(), Qt::Key_Q, Qt::ControlModifier);
    // The order of the buttons depends on the platform's dialog layout, so the texts are sorted
    // before they are compared.
    buttons->sort();
    QCOMPARE(*buttons, (QStringList{"Keep installing", "Quit"}));
    QVERIFY(window.isVisible());
    // Declining must leave the install alone: exactly one install child is still running for this
    // root.
    QCOMPARE(kavel::test::children_of(kavel::gui::k_install_child_flag, world_->root()).size(),
             std::size_t{1});

    // Keys reach the window once it is active again, which the offscreen
    // platform leaves to the application, as a window manager would not.
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    kavel::test::answer_next_question("Quit");
    QTest::keyClick(world_->releases_view(), Qt::Key_Q, Qt::ControlModifier);
    // Checked without waiting: the window is hidden by the time the key press returns.
    QVERIFY(!window.isVisible());
}

void install_progress_test::closing_the_window_ends_a_running_install() {
    world_->serve_archive("3.12.6", archive_pace::held_half);
    world_->open_window();
    click_install(*world_, "3.12.6");
    WAIT_HALF_WAY();
    // The process id is taken while the child runs, since the check after the close goes by
    // number. kill() with signal 0 sends nothing and only asks whether the process exists; it
    // succeeds for a zombie too, so its failure shows that the child was reaped.
    const auto children =
        kavel::test::children_of(kavel::gui::k_install_child_flag, world_->root());
    QCOMPARE(children.size(), std::size_t{1});
    world_->close_window();
    // Ended and reaped: not even a zombie is left, nor a partial download.
    QTRY_VERIFY_WITH_TIMEOUT(::kill(children.front(), 0) != 0, k_wait_ms);
    QVERIFY(!exists(world_->version_dir("3.12.6")));
    // An empty folder means that the half that had arrived is gone as well.
    QCOMPARE(kavel::test::entries_of(world_->root() + "/downloads"), std::vector<std::string>{});
}

// Blocks the library thread with one task, runs a whole install meanwhile, and unblocks it at the
// end. Had the install needed that thread, it could not finish before the gate opens and the wait
// for install_ended would time out.
void install_progress_test::install_progress_keeps_coming_while_the_library_is_busy() {
    world_->serve_archive("3.12.6", archive_pace::trickle);
    world_->install_interpreter("3.11.9", true);
    main_window &window = world_->open_window();

    // The environment's interpreter waits at the gate, and the library
    // thread with it.
    QSignalSpy messages(&window, &main_window::message_shown);
    world_->widget<QLineEdit>("venv_dir")->setText(QString::fromStdString(world_->home() + "/env"));
    QTest::mouseClick(world_->widget<QPushButton>("create_venv"), Qt::LeftButton);
    // Until something waits at the gate the library thread may still be free, and an install
    // started then would prove nothing.
    QTRY_VERIFY_WITH_TIMEOUT(world_->waiting_at_gate(), k_wait_ms);

    // The whole install comes and goes meanwhile.
    QList<int> values;
    connect(world_->widget<QProgressBar>("progress"), &QProgressBar::valueChanged,
            [&](int value) { values << value; });
    QSignalSpy ended(&window, &main_window::install_ended);
    click_install(*world_, "3.12.6");
    QVERIFY(ended.wait(k_wait_ms));
    QVERIFY(ended.first().at(0).toBool());
    // valueChanged is emitted only when the value differs from the last, so ten entries are ten
    // real steps; a bar that jumped from 0 to 100 would leave one.
    QVERIFY2(values.size() >= 10, qPrintable(QString::number(values.size())));
    QCOMPARE(values.last(), 100);
    QVERIFY(exists(world_->version_dir("3.12.6") + "/python.exe"));
    // The environment is still being made.
    for (const QList<QVariant> &message : messages)
        QVERIFY(!message.at(0).toString().contains("environment"));

    // Opened last. The message that follows shows that the environment was held up all along and
    // had not failed.
    world_->open_gate();
    QTRY_VERIFY_WITH_TIMEOUT(world_->message().startsWith("Created a virtual environment"),
                             k_wait_ms);
}

void install_progress_test::a_failed_install_is_told_in_the_users_terms() {
    // 3.13.0 has no archive on the mirror: it answers 404.
    main_window &window = world_->open_window();
    QSignalSpy ended(&window, &main_window::install_ended);
    click_install(*world_, "3.13.0");
    QVERIFY(ended.wait(k_wait_ms));
    // Both flags are false: the install neither succeeded nor was cancelled by the user.
    QCOMPARE(ended.first().at(0).toBool(), false);
    QCOMPARE(ended.first().at(1).toBool(), false);
    QCOMPARE(world_->message(),
             QStringLiteral("Could not install Python 3.13.0. The server refused the download: it "
                            "may not offer this version."));
    // The message keeps to plain words, while the technical reason stays within reach in the tool
    // tip.
    QVERIFY(world_->status()->toolTip().endsWith("HTTP response code: 404"));
    QVERIFY(world_->status()->showing_failure());
    QVERIFY(!exists(world_->version_dir("3.13.0")));
    // The version is still missing and still selected, so Install is open for another try.
    QVERIFY(world_->widget<QPushButton>("install")->isEnabled());
}

// Defines a static object whose constructor adds a factory before main() starts; the test object
// itself is made only when the factory is called. The .moc include below is needed because the
// Q_OBJECT class is defined in a .cpp file.
KAVEL_GUI_TEST(install_progress_test);
#include "install_progress_test.moc"
