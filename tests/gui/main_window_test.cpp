// kavel-gui's window, driven as a user drives it, against a local mirror:
// the lists, install with progress, Cancel, Use, Uninstall, a project's
// environment, failures, the keyboard, and a window that stays responsive
// while the library waits on a slow server.
#include <valgrind/valgrind.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <memory>
#include <vector>

#include "failure_text.h"
#include "gui_fixture.h"
#include "install_report.h"
#include "project_probe.h"
#include "support/embeddable_archive.h"
#include "support/file_tree.h"
#include "support/temp_dir.h"

using kavel::gui::main_window;
using kavel::test::archive_pace;
using kavel::test::exists;
using kavel::test::gui_fixture;
using kavel::test::k_wait_ms;

namespace {

// Texts come in the order of the rows. The filter box hides rows instead of removing them, so
// visible_only is what tells a narrowed list from the full one.
QStringList column_texts(const QTreeWidget *view, int column, bool visible_only = false) {
    QStringList texts;
    for (int i = 0; i < view->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *item = view->topLevelItem(i);
        if (!visible_only || !item->isHidden()) texts << item->text(column);
    }
    return texts;
}

// Rows are matched by the version stored in column 0's user data, because the text shown there can
// differ: the active row of the installed list reads "3.12.6 (active)". Returns null when no row
// has the version.
QTreeWidgetItem *item_of(const QTreeWidget *view, const QString &version) {
    for (int i = 0; i < view->topLevelItemCount(); ++i)
        if (view->topLevelItem(i)->data(0, Qt::UserRole).toString() == version)
            return view->topLevelItem(i);
    return nullptr;
}

void select(QTreeWidget *view, const QString &version) {
    QTreeWidgetItem *item = item_of(view, version);
    QVERIFY2(item, qPrintable(version));
    view->setCurrentItem(item);
}

// Selects version in the release list and clicks Install, as a user would.
void click_install(gui_fixture &world, const QString &version) {
    select(world.widget<QTreeWidget>("releases"), version);
    QTest::mouseClick(world.widget<QPushButton>("install"), Qt::LeftButton);
}

// Presses answer in the next question box, once it is shown.
void answer_next_question(QMessageBox::StandardButton answer) {
    // Call this before the action that opens the question. A modal box runs an event loop of its
    // own while it waits, so the answer has to come from a timer that fires inside that loop.
    auto *poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, [poll, answer] {
        // Null until a modal widget is up, and also null for one that is not a message box; either
        // way the next tick, 10 ms later, looks again.
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box) return;
        // Stopped before the click, so one call answers one question and no later one. The timer
        // is still emitting the signal handled here, so it is deleted later and not on the spot.
        poll->stop();
        poll->deleteLater();
        box->button(answer)->click();
    });
    poll->start(10);
}

// A key goes to whatever has the focus, as from a real keyboard, and to the window when nothing
// has it. Tests of tab order and shortcuts depend on this, since the focus moves between presses.
void press(QWidget *window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget *target = QApplication::focusWidget();
    QTest::keyClick(target ? target : window, key, modifiers);
}

// The process ids of install children working on root.
std::vector<pid_t> install_children(const std::string &root) {
    std::vector<pid_t> children;
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // In /proc, processes are the entries named by digits alone; "meminfo" or "self" is passed
        // over. This also makes sure that stoi() below gets a number.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string command_line;
        try {
            command_line = kavel::test::read_file(entry.path() / "cmdline");
        } catch (const std::exception &) {  // gone meanwhile
            continue;
        }
        // The kernel ends each argument in cmdline with a NUL byte. Matching the one after root
        // keeps /tmp/a from matching a child that works on /tmp/ab. The bytes are added as
        // characters, since a NUL inside a literal would end the string there.
        if (command_line.find(std::string("--install-child") + '\0' + root + '\0') !=
            std::string::npos)
            children.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return children;
}

// Records the longest time the window's thread went without running its
// timers, from start until it is read.
class stall_meter : public QObject {
   public:
    stall_meter() {
        connect(&timer_, &QTimer::timeout, this, [this] {
            // restart() returns the time since the last tick and begins the next gap in one step,
            // so no time between two ticks goes uncounted.
            longest_ = std::max(longest_, since_.restart());
            ++ticks_;
        });
        // The clock starts before the timer, for the first tick already reads it. The timer
        // belongs to the thread that makes the meter, so it ticks only while that thread's event
        // loop runs.
        since_.start();
        timer_.start(10);
    }
    // Includes the gap still open: if the longest finished gap is 12 ms and the last tick was 400
    // ms ago, this gives 400. Otherwise a stall with no tick after it would be missed.
    qint64 longest_ms() const { return std::max(longest_, since_.elapsed()); }
    // Whether the longest pause of the event loop stayed under half of
    // total_ms. Valgrind runs one thread at a time, in time slices of its
    // own choosing, so a pause under it says nothing about the window.
    bool responsive_over(qint64 total_ms) const {
        // For an operation of 1200 ms, a longest pause of 599 ms passes and 600 does not.
        return RUNNING_ON_VALGRIND || longest_ms() < total_ms / 2;
    }
    int ticks() const { return ticks_; }

   private:
    QTimer timer_;
    QElapsedTimer since_;
    qint64 longest_ = 0;
    int ticks_ = 0;
};

}  // namespace

// Qt Test calls init() before each test slot and cleanup() after it, also when the test failed,
// and runs the slots in the order declared. Each test therefore gets a world of its own and cannot
// lean on what an earlier one installed.
class main_window_test : public QObject {
    Q_OBJECT
   private slots:
    void init();
    void cleanup();

    void lists_releases_newest_first_and_marks_installed_ones();
    void the_filter_box_narrows_the_release_list();
    void install_reaches_100_percent_and_the_version_appears();
    void use_marks_the_active_version();
    void cancel_mid_download_leaves_no_archive_and_no_version();
    void uninstall_asks_first_and_removes_the_version();
    void enable_pip_turns_on_site_imports();
    void closing_the_window_ends_a_running_install();
    void stays_responsive_while_a_slow_server_trickles();
    void install_progress_keeps_coming_while_the_library_is_busy();
    void a_failed_install_tells_the_library_message_in_the_users_terms();
    void a_failed_use_tells_why_and_shows_the_versions_as_they_are();
    void a_project_shows_its_version_and_file_and_gets_an_environment();
    void the_project_file_is_the_one_that_answered();
    void the_storage_root_can_be_changed();
    void tab_order_reaches_every_control();
    void shortcuts_install_use_and_uninstall();
    void install_reports_survive_the_pipe();
    void failures_are_told_in_the_users_terms();
    void screenshot_of_the_window();

   private:
    std::unique_ptr<gui_fixture> world_;
};

void main_window_test::init() {
    world_ = std::make_unique<gui_fixture>();
    // In place before any window is opened, because a window fetches the release list as it comes
    // up. A test that wants the slow index serves it again.
    world_->serve_release_index();
}

void main_window_test::cleanup() {
    // Destroyed here, not left to the next init(): that would build the new world first and only
    // then let go of the old one.
    world_.reset();
}

void main_window_test::lists_releases_newest_first_and_marks_installed_ones() {
    // Installed oldest first, while both lists are expected newest first, so the order cannot
    // simply be that of creation.
    world_->fake_install("3.11.9");
    world_->fake_install("3.12.6");
    world_->make_active("3.12.6");
    world_->open_window();
    auto *releases = world_->widget<QTreeWidget>("releases");
    QCOMPARE(column_texts(releases, 0), (QStringList{"3.13.0", "3.12.6", "3.11.9"}));
    // One state per row: 3.13.0 is not installed and stays blank, and the active 3.12.6 reads
    // "active" instead of "installed".
    QCOMPARE(column_texts(releases, 3), (QStringList{"", "active", "installed"}));
    QCOMPARE(column_texts(releases, 2), (QStringList{"LTS", "LTS", "LTS"}));
    QCOMPARE(column_texts(releases, 1).first(), QStringLiteral("2024-09-07"));
    auto *installed = world_->widget<QTreeWidget>("installed");
    QCOMPARE(column_texts(installed, 0), (QStringList{"3.12.6 (active)", "3.11.9"}));
    QCOMPARE(installed->topLevelItem(0)->text(1),
             QString::fromStdString(world_->version_dir("3.12.6")));
    QVERIFY(installed->topLevelItem(0)->font(0).bold());
    QVERIFY(world_->widget<QLabel>("storage_root")->text() ==
            QString::fromStdString(world_->root()));
}

void main_window_test::the_filter_box_narrows_the_release_list() {
    world_->open_window();
    auto *filter = world_->widget<QLineEdit>("release_filter");
    auto *releases = world_->widget<QTreeWidget>("releases");
    struct filter_case {
        const char *typed;
        QStringList shown;
    };
    // "9" finds 3.11.9, so a match need not be at the start. "4" finds nothing although the date
    // column holds 2024-09-07, so only the version is searched. The empty case shows that clearing
    // the box brings all rows back.
    const filter_case cases[] = {
        {"3.12", {"3.12.6"}},
        {"3.1", {"3.13.0", "3.12.6", "3.11.9"}},
        {"9", {"3.11.9"}},
        {"4", {}},
        {"", {"3.13.0", "3.12.6", "3.11.9"}},
    };
    for (const filter_case &c : cases) {
        // Typed text is added to what the box holds, so without this the second case would search
        // for "3.123.1".
        filter->clear();
        QTest::keyClicks(filter, QLatin1String(c.typed));
        QCOMPARE(column_texts(releases, 0, true), c.shown);
    }
}

void main_window_test::install_reaches_100_percent_and_the_version_appears() {
    world_->serve_archive("3.12.6", archive_pace::full_speed);
    main_window &window = world_->open_window();
    auto *progress = world_->widget<QProgressBar>("progress");
    auto *label = world_->widget<QLabel>("progress_label");
    std::vector<int> values;
    QStringList labels;
    // Connected before the click, so the first step is not missed. Only the first two words of the
    // label are kept, as in "Unpacking 3.12.6", and repeats in a row are dropped; what remains is
    // the sequence of phases without their changing figures.
    connect(progress, &QProgressBar::valueChanged, [&](int value) {
        values.push_back(value);
        if (labels.isEmpty() || labels.last() != label->text().section(' ', 0, 1))
            labels << label->text().section(' ', 0, 1);
    });
    QSignalSpy ended(&window, &main_window::install_ended);
    click_install(*world_, "3.12.6");
    QVERIFY(progress->isVisible());
    QVERIFY(ended.wait(k_wait_ms));
    QCOMPARE(ended.first().at(0).toBool(), true);

    QVERIFY(!values.empty());
    // The maximum shows that the bar never went past 100, the last value that it did not fall back
    // afterwards.
    QCOMPARE(*std::max_element(values.begin(), values.end()), 100);
    QCOMPARE(values.back(), 100);
    QCOMPARE(labels.last(), QStringLiteral("Unpacking 3.12.6"));
    QVERIFY(!progress->isVisible());
    QCOMPARE(world_->widget<QLabel>("message")->text(), QStringLiteral("Installed Python 3.12.6"));

    // The installed list is refreshed apart from install_ended and may have come already or not.
    // No events run between making the spy and looking at the list, so the signal cannot slip
    // through between the two.
    QSignalSpy listed(&window, &main_window::installed_shown);
    if (column_texts(world_->widget<QTreeWidget>("installed"), 0).isEmpty())
        QVERIFY(listed.wait(k_wait_ms));
    QCOMPARE(column_texts(world_->widget<QTreeWidget>("installed"), 0), QStringList{"3.12.6"});
    QCOMPARE(item_of(world_->widget<QTreeWidget>("releases"), "3.12.6")->text(3),
             QStringLiteral("installed"));
    // The files on disk are compared with what the archive holds, so a version that is listed but
    // only partly unpacked fails here.
    for (const std::string &file : kavel::test::embeddable_archive_files())
        QVERIFY2(exists(world_->version_dir("3.12.6") + "/" + file), file.c_str());
    // The download is kept after unpacking, byte for byte as it was served.
    QCOMPARE(kavel::test::read_file(world_->archive_path("3.12.6")),
             kavel::test::embeddable_archive_bytes());
    // Installed already: nothing to install again.
    QVERIFY(!world_->widget<QPushButton>("install")->isEnabled());
}

void main_window_test::use_marks_the_active_version() {
    world_->fake_install("3.11.9");
    world_->fake_install("3.12.6");
    world_->make_active("3.12.6");
    main_window &window = world_->open_window();
    auto *installed = world_->widget<QTreeWidget>("installed");
    select(installed, "3.11.9");
    // Made after the window has opened, so it counts only the listings that come from here on.
    QSignalSpy listed(&window, &main_window::installed_shown);
    QTest::mouseClick(world_->widget<QPushButton>("use"), Qt::LeftButton);
    QVERIFY(listed.wait(k_wait_ms));
    // The rows stay in version order; only the mark moves. The bold font has to leave the old row
    // as well as reach the new one.
    QCOMPARE(column_texts(installed, 0), (QStringList{"3.12.6", "3.11.9 (active)"}));
    QVERIFY(installed->topLevelItem(1)->font(0).bold());
    QVERIFY(!installed->topLevelItem(0)->font(0).bold());
    // The choice is on disk too: the link named current in the root points to the directory of the
    // version in use.
    QCOMPARE(kavel::test::link_text(world_->root() + "/current"), world_->version_dir("3.11.9"));
    QCOMPARE(item_of(world_->widget<QTreeWidget>("releases"), "3.11.9")->text(3),
             QStringLiteral("active"));
    QCOMPARE(world_->widget<QLabel>("message")->text(), QStringLiteral("Now using Python 3.11.9"));
}

void main_window_test::cancel_mid_download_leaves_no_archive_and_no_version() {
    world_->serve_archive("3.12.6", archive_pace::held_half);
    main_window &window = world_->open_window();
    auto *progress = world_->widget<QProgressBar>("progress");
    QSignalSpy ended(&window, &main_window::install_ended);
    click_install(*world_, "3.12.6");
    // Half the archive has come when the bar shows it.
    QTRY_VERIFY_WITH_TIMEOUT(progress->value() >= 40, k_wait_ms);
    // Below 100 the install is still going on, so Cancel has something to stop.
    QVERIFY(progress->value() < 100);
    QVERIFY(world_->widget<QLabel>("progress_label")->text().contains("MiB/s"));
    QTest::mouseClick(world_->widget<QPushButton>("cancel"), Qt::LeftButton);
    QVERIFY(ended.wait(k_wait_ms));
    // The first argument of install_ended tells success, the second whether the user cancelled.
    // Cancelled is false and true; a real failure is false and false.
    QCOMPARE(ended.first().at(0).toBool(), false);
    QCOMPARE(ended.first().at(1).toBool(), true);

    // Half an archive left under this name could be taken for a whole one by the next install.
    QVERIFY(!exists(world_->archive_path("3.12.6")));
    QVERIFY(!exists(world_->version_dir("3.12.6")));
    QCOMPARE(world_->widget<QLabel>("message")->text(),
             QStringLiteral("Cancelled the install of Python 3.12.6"));
    QVERIFY(!progress->isVisible());

    // The next try starts afresh and completes.
    world_->release_held_archives();
    // Takes the place of the held archive, so that the second try can run to its end.
    world_->serve_archive("3.12.6", archive_pace::full_speed);
    // Without this, first() below would still give the cancelled install.
    ended.clear();
    // The version is not selected again: the selection has to outlast the cancelled install, and
    // the button has to be enabled once more.
    QTest::mouseClick(world_->widget<QPushButton>("install"), Qt::LeftButton);
    QVERIFY(ended.wait(k_wait_ms));
    QCOMPARE(ended.first().at(0).toBool(), true);
    // Comparing all bytes shows that nothing of the cancelled half ended up in the new download.
    QCOMPARE(kavel::test::read_file(world_->archive_path("3.12.6")),
             kavel::test::embeddable_archive_bytes());
}

void main_window_test::uninstall_asks_first_and_removes_the_version() {
    world_->fake_install("3.12.6");
    // With a file in it, the directory goes only if its contents are removed as well.
    kavel::test::write_file(world_->version_dir("3.12.6") + "/python.exe", "MZ");
    main_window &window = world_->open_window();
    auto *installed = world_->widget<QTreeWidget>("installed");
    select(installed, "3.12.6");

    answer_next_question(QMessageBox::No);
    QTest::mouseClick(world_->widget<QPushButton>("uninstall"), Qt::LeftButton);
    // No leaves both the directory and its row alone.
    QVERIFY(exists(world_->version_dir("3.12.6")));
    QCOMPARE(column_texts(installed, 0), QStringList{"3.12.6"});

    // Made after the refused question, so the wait below can only be ended by a listing that
    // follows the Yes.
    QSignalSpy listed(&window, &main_window::installed_shown);
    answer_next_question(QMessageBox::Yes);
    QTest::mouseClick(world_->widget<QPushButton>("uninstall"), Qt::LeftButton);
    QVERIFY(listed.wait(k_wait_ms));
    QVERIFY(!exists(world_->version_dir("3.12.6")));
    QVERIFY(column_texts(installed, 0).isEmpty());
    QCOMPARE(world_->widget<QLabel>("message")->text(),
             QStringLiteral("Uninstalled Python 3.12.6"));
    // The version is gone and none is left to select, so the button must not offer another
    // uninstall.
    QVERIFY(!world_->widget<QPushButton>("uninstall")->isEnabled());
}

void main_window_test::enable_pip_turns_on_site_imports() {
    world_->fake_install("3.12.6");
    const std::string path_file = world_->version_dir("3.12.6") + "/python312._pth";
    // An embeddable Python takes its search path from this file, and while "import site" is
    // commented out it does not load site, which pip's site-packages needs.
    kavel::test::write_file(path_file, "python312.zip\n.\n#import site\n");
    main_window &window = world_->open_window();
    select(world_->widget<QTreeWidget>("installed"), "3.12.6");
    QSignalSpy listed(&window, &main_window::installed_shown);
    QTest::mouseClick(world_->widget<QPushButton>("enable_pip"), Qt::LeftButton);
    QVERIFY(listed.wait(k_wait_ms));
    QCOMPARE(world_->widget<QLabel>("message")->text(),
             QStringLiteral("Enabled site imports for Python 3.12.6"));
    // Only the comment sign before the import goes; the path lines stay as they were, and the file
    // now ends without a newline.
    QCOMPARE(kavel::test::read_file(path_file), std::string("python312.zip\n.\nimport site"));
    QVERIFY(exists(world_->version_dir("3.12.6") + "/Scripts"));
}

void main_window_test::closing_the_window_ends_a_running_install() {
    world_->serve_archive("3.12.6", archive_pace::held_half);
    world_->open_window();
    click_install(*world_, "3.12.6");
    QTRY_VERIFY_WITH_TIMEOUT(world_->widget<QProgressBar>("progress")->value() >= 40, k_wait_ms);
    // The process id is kept for the check after closing. kill() with signal 0 sends nothing and
    // only asks whether the process exists. It still succeeds for a zombie, so it fails only once
    // the child has been reaped.
    const std::vector<pid_t> children = install_children(world_->root());
    // Exactly one child; this also guards front() below, which needs a vector that is not empty.
    QCOMPARE(children.size(), std::size_t{1});
    world_->close_window();
    // Ended and reaped: not even a zombie is left.
    QTRY_VERIFY_WITH_TIMEOUT(::kill(children.front(), 0) != 0, k_wait_ms);
    QVERIFY(install_children(world_->root()).empty());
    // Closing cleans up as Cancel does: neither a part of the archive nor a version directory
    // stays behind.
    QVERIFY(!exists(world_->archive_path("3.12.6")));
    QVERIFY(!exists(world_->version_dir("3.12.6")));
}

void main_window_test::stays_responsive_while_a_slow_server_trickles() {
    // The release index, fetched by the library on its thread, and the
    // archive, fetched by the install child, both come in small pieces.
    world_->serve_release_index(true);
    world_->serve_archive("3.12.6", archive_pace::trickle);
    // Built here and not with open_window(), after which the other tests find the lists already
    // filled: this one has to act while the list is still on its way.
    main_window window({QString::fromStdString(world_->root()), QStringLiteral(KAVEL_GUI_PATH)});
    QSignalSpy releases_shown(&window, &main_window::releases_shown);
    // Started before show(), so that a fetch blocking the window as it comes up counts as a stall.
    auto meter = std::make_unique<stall_meter>();
    QElapsedTimer listing;
    listing.start();
    window.show();
    // Typing is handled while the list is still coming.
    auto *filter = window.findChild<QLineEdit *>("release_filter");
    QTest::keyClicks(filter, "3.12");
    QCOMPARE(filter->text(), QStringLiteral("3.12"));
    // Proves that the typing above was handled before the releases came, and not after a wait for
    // them.
    QVERIFY(releases_shown.isEmpty());
    QVERIFY(releases_shown.wait(k_wait_ms));
    // The time has to reach 1000 ms for the next check to mean something: half of it is then at
    // least 500 ms, far above the 10 ms between ticks.
    const qint64 listing_ms = listing.elapsed();
    // A window blocked in the call would have stalled for all of it.
    QVERIFY2(listing_ms >= 1000, qPrintable(QString::number(listing_ms)));
    QVERIFY2(
        meter->responsive_over(listing_ms),
        qPrintable(QStringLiteral("stalled %1 ms of %2").arg(meter->longest_ms()).arg(listing_ms)));
    // The filter was typed while the list was empty, and still applies to the rows that came
    // later.
    QCOMPARE(column_texts(window.findChild<QTreeWidget *>("releases"), 0, true),
             QStringList{"3.12.6"});

    // A fresh meter, so the longest pause of the listing is not counted against the install.
    meter = std::make_unique<stall_meter>();
    auto *progress = window.findChild<QProgressBar *>("progress");
    QList<int> values;
    connect(progress, &QProgressBar::valueChanged, [&](int value) { values << value; });
    QSignalSpy ended(&window, &main_window::install_ended);
    QElapsedTimer installing;
    installing.start();
    select(window.findChild<QTreeWidget *>("releases"), "3.12.6");
    QTest::mouseClick(window.findChild<QPushButton *>("install"), Qt::LeftButton);
    QVERIFY(ended.wait(k_wait_ms));
    QVERIFY(ended.first().at(0).toBool());
    const qint64 install_ms = installing.elapsed();
    // A trickled archive has to take this long, or the limit of half the time would say little
    // about the window.
    QVERIFY2(install_ms >= 1000, qPrintable(QString::number(install_ms)));
    QVERIFY2(
        meter->responsive_over(install_ms),
        qPrintable(QStringLiteral("stalled %1 ms of %2").arg(meter->longest_ms()).arg(install_ms)));
    // The bar moved on in many steps while the archive trickled in.
    QVERIFY2(values.size() >= 10, qPrintable(QString::number(values.size())));
}

void main_window_test::install_progress_keeps_coming_while_the_library_is_busy() {
    world_->serve_archive("3.12.6", archive_pace::trickle);
    main_window &window = world_->open_window();
    auto *progress = world_->widget<QProgressBar>("progress");
    QSignalSpy ended(&window, &main_window::install_ended);
    click_install(*world_, "3.12.6");

    // Another root has no release cache: the library thread spends a second
    // or more listing the releases from the slow index.
    world_->serve_release_index(true);
    kavel::test::temp_dir other;
    // Made before the root changes. Until it holds a signal, the library thread is still busy with
    // the new listing.
    QSignalSpy listed(&window, &main_window::releases_shown);
    int values_while_busy = 0;
    connect(progress, &QProgressBar::valueChanged, [&] {
        // Only steps that arrive during the listing count; those before the change of root fall in
        // here too, but no events run between the connect and that change.
        if (listed.isEmpty()) ++values_while_busy;
    });
    window.set_storage_root(QString::fromStdString(other.path()));
    QVERIFY(listed.wait(k_wait_ms));
    QVERIFY2(values_while_busy >= 5, qPrintable(QString::number(values_while_busy)));

    // The install may have ended during the wait for the listing, and wait() would then run into
    // its timeout.
    if (ended.isEmpty()) QVERIFY(ended.wait(k_wait_ms));
    QVERIFY(ended.first().at(0).toBool());
    // Installed where it began.
    QVERIFY(exists(world_->version_dir("3.12.6") + "/python.exe"));
    // The new root is chosen while the install runs, and must not draw any of its files over.
    QVERIFY(!exists(other / "versions/3.12.6"));
}

void main_window_test::a_failed_install_tells_the_library_message_in_the_users_terms() {
    // 3.13.0 has no archive on the mirror: it answers 404.
    main_window &window = world_->open_window();
    QSignalSpy ended(&window, &main_window::install_ended);
    click_install(*world_, "3.13.0");
    QVERIFY(ended.wait(k_wait_ms));
    // Neither succeeded nor cancelled, which is how a failure is told apart from a cancelled
    // install.
    QCOMPARE(ended.first().at(0).toBool(), false);
    QCOMPARE(ended.first().at(1).toBool(), false);
    // Three parts: what could not be done, what it means to the user, and the library's own
    // message in brackets.
    QCOMPARE(world_->widget<QLabel>("message")->text(),
             QStringLiteral("Could not install Python 3.13.0. The server has no embeddable "
                            "package of this version. (HTTP response code: 404)"));
    QVERIFY(!exists(world_->version_dir("3.13.0")));
    // Enabled again, so the user can try once more without selecting the version anew.
    QVERIFY(world_->widget<QPushButton>("install")->isEnabled());
}

void main_window_test::a_failed_use_tells_why_and_shows_the_versions_as_they_are() {
    world_->fake_install("3.12.6");
    world_->fake_install("3.11.9");
    main_window &window = world_->open_window();
    // Removed behind the window's back.
    std::filesystem::remove(world_->version_dir("3.11.9"));
    // The window has not looked at the disk since, so the row is still there to be selected.
    select(world_->widget<QTreeWidget>("installed"), "3.11.9");
    QSignalSpy listed(&window, &main_window::installed_shown);
    QTest::mouseClick(world_->widget<QPushButton>("use"), Qt::LeftButton);
    // A failed use lists the versions again as well; that is how the row of the missing one
    // disappears.
    QVERIFY(listed.wait(k_wait_ms));
    QCOMPARE(
        world_->widget<QLabel>("message")->text(),
        QStringLiteral("Could not use Python 3.11.9. (Python version 3.11.9 is not installed at ") +
            QString::fromStdString(world_->version_dir("3.11.9")) + ")");
    QCOMPARE(column_texts(world_->widget<QTreeWidget>("installed"), 0), QStringList{"3.12.6"});
    // No link to a directory that does not exist is left behind.
    QVERIFY(!exists(world_->root() + "/current"));
}

void main_window_test::a_project_shows_its_version_and_file_and_gets_an_environment() {
    world_->fake_install("3.13.0");
    world_->fake_install("3.12.6");
    world_->make_active("3.13.0");
    // The bound ">=3.12" is shown as 3.12, together with the name of the file it came from.
    kavel::test::write_file(world_->project() + "/pyproject.toml",
                            "[project]\nrequires-python = \">=3.12\"\n");
    main_window &window = world_->open_window();
    QSignalSpy shown(&window, &main_window::project_shown);
    const QString project = QString::fromStdString(world_->project());
    window.set_project_dir(project);
    QVERIFY(shown.wait(k_wait_ms));
    QCOMPARE(world_->widget<QLabel>("project_version")->text(),
             QStringLiteral("3.12 (from pyproject.toml)"));
    QCOMPARE(world_->widget<QLineEdit>("venv_dir")->text(), project + "/.venv");
    auto *versions = world_->widget<QComboBox>("venv_version");
    QCOMPARE(versions->count(), 2);
    // 3.13.0 is active, newer and would satisfy >=3.12 too, but the version the project names
    // decides the first choice.
    QCOMPARE(versions->currentData().toString(), QStringLiteral("3.12.6"));

    QTest::mouseClick(world_->widget<QPushButton>("create_venv"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(world_->widget<QLabel>("message")->text().startsWith("Created"),
                             k_wait_ms);
    QCOMPARE(
        world_->widget<QLabel>("message")->text(),
        QStringLiteral("Created a virtual environment for Python 3.12.6 in ") + project + "/.venv");
    // The newline in the search ends the version, so 3.12.60 would not pass for 3.12.6.
    const std::string config = kavel::test::read_file(world_->project() + "/.venv/pyvenv.cfg");
    QVERIFY2(config.find("version = 3.12.6\n") != std::string::npos, config.c_str());

    // Or with another installed version, chosen from the keyboard.
    auto *target = world_->widget<QLineEdit>("venv_dir");
    target->clear();
    QTest::keyClicks(target, project + "/.venv-3.13");
    versions->setFocus();
    // The box lists the newest version first, so Up goes from 3.12.6 to 3.13.0.
    QTest::keyClick(versions, Qt::Key_Up);
    QCOMPARE(versions->currentData().toString(), QStringLiteral("3.13.0"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_E, Qt::ControlModifier);
    // Waits for the new directory's name, since the message of the first environment already
    // starts with "Created" and would end the wait too soon.
    QTRY_VERIFY_WITH_TIMEOUT(world_->widget<QLabel>("message")->text().contains(".venv-3.13"),
                             k_wait_ms);
    const std::string other = kavel::test::read_file(world_->project() + "/.venv-3.13/pyvenv.cfg");
    QVERIFY2(other.find("version = 3.13.0\n") != std::string::npos, other.c_str());
}

void main_window_test::the_project_file_is_the_one_that_answered() {
    struct probe_case {
        const char *what;
        std::vector<std::pair<const char *, const char *>> files;
        const char *version;
        const char *file;
    };
    // The order of asking shows in the pairs: .python-version wins over Pipfile with 3.11, not
    // 3.10. A file that gives no version is passed over for the next one, be it only comments or a
    // pyproject.toml without the key. When none answers, both version and file are empty.
    const probe_case cases[] = {
        {"no project file", {}, "", ""},
        {"a version file",
         {{".python-version", "3.11\n"}, {"Pipfile", "python_version = '3.10'\n"}},
         "3.11",
         ".python-version"},
        {"a version file of comments only",
         {{".python-version", "# none\n\n"}, {"pyproject.toml", "requires-python = '>=3.9'\n"}},
         "3.9",
         "pyproject.toml"},
        {"a pyproject without the key",
         {{"pyproject.toml", "[project]\n"}, {"Pipfile", "python_full_version = '3.11.4'\n"}},
         "3.11.4",
         "Pipfile"},
        {"nothing that answers", {{"pyproject.toml", "[project]\n"}}, "", ""},
    };
    for (const probe_case &c : cases) {
        // A new directory for each case, so a file written for one cannot answer for the next.
        kavel::test::temp_dir dir;
        for (const auto &[name, text] : c.files) kavel::test::write_file(dir / name, text);
        const auto request = kavel::gui::probe_project(QString::fromStdString(dir.path()));
        QVERIFY2(request.version == QLatin1String(c.version), c.what);
        QVERIFY2(request.file == QLatin1String(c.file), c.what);
    }
}

void main_window_test::the_storage_root_can_be_changed() {
    main_window &window = world_->open_window();
    QVERIFY(column_texts(world_->widget<QTreeWidget>("installed"), 0).isEmpty());
    kavel::test::temp_dir other;
    // A directory under versions is enough for the version to be listed.
    kavel::test::make_dirs(other / "versions/3.10.15");
    // Both spies come before the change, so no signal is missed. The root has to be announced
    // exactly once.
    QSignalSpy changed(&window, &main_window::storage_root_changed);
    QSignalSpy listed(&window, &main_window::installed_shown);
    window.set_storage_root(QString::fromStdString(other.path()));
    QVERIFY(listed.wait(k_wait_ms));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(world_->widget<QLabel>("storage_root")->text(), QString::fromStdString(other.path()));
    QCOMPARE(column_texts(world_->widget<QTreeWidget>("installed"), 0), QStringList{"3.10.15"});
    // The paths follow the new root too, not just the version numbers.
    QCOMPARE(world_->widget<QTreeWidget>("installed")->topLevelItem(0)->text(1),
             QString::fromStdString(other / "versions/3.10.15"));
}

void main_window_test::tab_order_reaches_every_control() {
    // Tab passes over disabled controls, so the setup has to give each one something to act on: an
    // installed version, a project, and an install that the held archive keeps from ending.
    world_->fake_install("3.12.6");
    world_->serve_archive("3.13.0", archive_pace::held_half);
    main_window &window = world_->open_window();
    QSignalSpy shown(&window, &main_window::project_shown);
    window.set_project_dir(QString::fromStdString(world_->project()));
    QVERIFY(shown.wait(k_wait_ms));
    select(world_->widget<QTreeWidget>("releases"), "3.13.0");
    // With an install going on, Cancel is in the chain too.
    QTest::mouseClick(world_->widget<QPushButton>("install"), Qt::LeftButton);
    // The walk begins at the filter box, and the 13th Tab has to lead back to it: the chain is a
    // full circle with no control left out or visited twice.
    world_->widget<QLineEdit>("release_filter")->setFocus(Qt::TabFocusReason);
    const QStringList expected = {
        "releases",    "installed",      "use",           "uninstall",    "enable_pip",
        "project_dir", "choose_project", "venv_dir",      "venv_version", "create_venv",
        "cancel",      "change_root",    "release_filter"};
    QStringList visited;
    for (qsizetype i = 0; i < expected.size(); ++i) {
        press(&window, Qt::Key_Tab);
        visited << QApplication::focusWidget()->objectName();
    }
    // Install is disabled while an install runs, so Tab passes it.
    QCOMPARE(visited, expected);

    QSignalSpy ended(&window, &main_window::install_ended);
    // Escape cancels, which the second argument confirms. It also ends the held install, which
    // would not finish by itself.
    press(&window, Qt::Key_Escape);
    QVERIFY(ended.wait(k_wait_ms));
    QVERIFY(ended.first().at(1).toBool());
}

void main_window_test::shortcuts_install_use_and_uninstall() {
    world_->serve_archive("3.12.6", archive_pace::full_speed);
    world_->fake_install("3.11.9");
    main_window &window = world_->open_window();
    auto *installed = world_->widget<QTreeWidget>("installed");

    // Ctrl+F, then arrows, then Ctrl+I: no mouse anywhere.
    press(&window, Qt::Key_F, Qt::ControlModifier);
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("release_filter"));
    QTest::keyClicks(QApplication::focusWidget(), "3.12");
    press(&window, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("releases"));
    // With the filter set, Down has to pass over the hidden 3.13.0 and land on the only row on
    // show.
    press(&window, Qt::Key_Down);
    QCOMPARE(world_->widget<QTreeWidget>("releases")->currentItem()->text(0),
             QStringLiteral("3.12.6"));
    QSignalSpy ended(&window, &main_window::install_ended);
    press(&window, Qt::Key_I, Qt::ControlModifier);
    QVERIFY(ended.wait(k_wait_ms));
    QVERIFY(ended.first().at(0).toBool());
    // The list is refreshed on its own time after the install has ended, so it is polled and not
    // read at once.
    QTRY_COMPARE_WITH_TIMEOUT(column_texts(installed, 0), (QStringList{"3.12.6", "3.11.9"}),
                              k_wait_ms);

    select(installed, "3.12.6");
    press(&window, Qt::Key_U, Qt::ControlModifier);
    QTRY_COMPARE_WITH_TIMEOUT(column_texts(installed, 0),
                              (QStringList{"3.12.6 (active)", "3.11.9"}), k_wait_ms);

    select(installed, "3.11.9");
    // Selecting a row does not move the focus, and press() sends Delete to whatever has it.
    installed->setFocus();
    // Set up before the key is pressed, since Delete asks first, just as the button does.
    answer_next_question(QMessageBox::Yes);
    press(&window, Qt::Key_Delete);
    QTRY_COMPARE_WITH_TIMEOUT(column_texts(installed, 0), QStringList{"3.12.6 (active)"},
                              k_wait_ms);
    QVERIFY(!exists(world_->version_dir("3.11.9")));
}

void main_window_test::install_reports_survive_the_pipe() {
    using kavel::gui::install_report;
    using kavel::gui::parse_report_line;
    // Cuts off the last character, the end of the line, because the parser takes a line without
    // it. The line must not be empty, or the length would wrap around.
    auto parse = [](const std::string &line) {
        return parse_report_line(std::string_view(line).substr(0, line.size() - 1));
    };
    const auto progress = parse(kavel::gui::progress_line(42.5, 3.25));
    QVERIFY(progress && progress->type == install_report::kind::progress);
    // Both numbers can be held exactly in binary, so a difference here would come from the way
    // they are written or read.
    QCOMPARE(progress->percent, 42.5);
    QCOMPARE(progress->speed, 3.25);
    const auto ok = parse(kavel::gui::ok_line());
    QVERIFY(ok && ok->type == install_report::kind::ok);
    // A report is one line, so a newline inside the message would cut it in two. It is sent as a
    // space instead: "a\nb" arrives as "a b".
    const auto failed = parse(kavel::gui::failed_line("curl failed: a\nb"));
    QVERIFY(failed && failed->type == install_report::kind::failed);
    QCOMPARE(failed->message, std::string("curl failed: a b"));
    // Too few numbers, too many, and one that is not a number are all refused, as is an empty
    // line. "okay" shows that a word has to match whole and not just begin with "ok".
    for (const char *junk :
         {"", "progress", "progress 1", "progress 1 x", "progress 1 2 3", "okay"})
        QVERIFY2(!parse_report_line(junk), junk);
}

void main_window_test::failures_are_told_in_the_users_terms() {
    struct failure_case {
        const char *library_message;
        const char *shown;
    };
    // The library's message picks the advice: 404 and 503 share a prefix but get different
    // sentences. A message with no advice of its own is just put in brackets, and an empty one
    // leaves neither advice nor empty brackets.
    const failure_case cases[] = {
        {"curl failed: Couldn't connect to server",
         "Could not install Python 3.12.6. The download failed: check the network connection, or "
         "the mirror set in KAVEL_PYTHON_MIRROR. (curl failed: Couldn't connect to server)"},
        {"HTTP response code: 404",
         "Could not install Python 3.12.6. The server has no embeddable package of this version. "
         "(HTTP response code: 404)"},
        {"HTTP response code: 503",
         "Could not install Python 3.12.6. The server refused the download. (HTTP response code: "
         "503)"},
        {"miniz failed to open zip archive: /r/downloads/python-3.12.6-embed-amd64.zip",
         "Could not install Python 3.12.6. The downloaded archive is damaged. Remove it from the "
         "downloads folder to download it again. (miniz failed to open zip archive: "
         "/r/downloads/python-3.12.6-embed-amd64.zip)"},
        {"Version 3.12.6 is not installed",
         "Could not install Python 3.12.6. (Version 3.12.6 is not installed)"},
        {"", "Could not install Python 3.12.6."},
    };
    for (const failure_case &c : cases)
        QCOMPARE(kavel::gui::failure_text("install Python 3.12.6", c.library_message),
                 QString::fromUtf8(c.shown));
}

// The window as the README shows it: two versions installed, a project
// chosen, and an install half-way. KAVEL_GUI_SCREENSHOT names a file to
// write it to (scripts/gui-screenshot).
void main_window_test::screenshot_of_the_window() {
    world_->fake_install("3.12.6");
    world_->fake_install("3.11.9");
    world_->make_active("3.12.6");
    world_->serve_archive("3.13.0", archive_pace::held_half);
    // Gives the project a version to show beside its directory.
    kavel::test::write_file(world_->project() + "/.python-version", "3.12\n");
    main_window &window = world_->open_window();
    QSignalSpy shown(&window, &main_window::project_shown);
    window.set_project_dir(QString::fromStdString(world_->project()));
    QVERIFY(shown.wait(k_wait_ms));
    click_install(*world_, "3.13.0");
    auto *progress = world_->widget<QProgressBar>("progress");
    // The held archive stops the bar near the middle, so the picture comes out much the same on
    // each run.
    QTRY_VERIFY_WITH_TIMEOUT(progress->value() >= 40, k_wait_ms);

    const QImage image = window.grab().toImage();
    // A grab is measured in device pixels: a window of 900x600 at a scale of 2 gives an image of
    // 1800x1200.
    QCOMPARE(image.size(), window.size() * window.devicePixelRatio());
    // Text was drawn: a window without fonts is a few flat colours.
    QSet<QRgb> colours;
    // Every second pixel in both directions, a quarter of them all, is enough to count colours by
    // and saves time.
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
    // Smoothed letter edges bring in many shades, which plain boxes and borders do not.
    QVERIFY2(colours.size() > 50, qPrintable(QString::number(colours.size())));
    if (const QString path = qEnvironmentVariable("KAVEL_GUI_SCREENSHOT"); !path.isEmpty())
        QVERIFY(image.save(path));
}

int main(int argc, char **argv) {
    // No display is needed: the offscreen platform renders in memory.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The platform is read when the application is constructed, so the variable has to be set
    // before this. A value from outside is kept, which lets the tests run on a real display as
    // well.
    QApplication app(argc, argv);
    // Declared after the application and so destroyed before it, as widgets need.
    main_window_test test;
    // Zero only when all tests passed, so the exit code tells the caller how the run went.
    return QTest::qExec(&test, argc, argv);
}

#include "main_window_test.moc"
