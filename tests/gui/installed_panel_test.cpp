// The installed box: Use, Uninstall after a question whose buttons say what
// they do, Enable pip, failures told with the list shown as it is, and a
// storage root changed at run time.
#include <QAction>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "elided_label.h"
#include "fixture_per_function.h"
#include "gui_fixture.h"
#include "gui_test_main.h"
#include "installed_model.h"
#include "status_line.h"
#include "support/file_tree.h"
#include "version_list_view.h"

using kavel::gui::installed_model;
using kavel::gui::main_window;
using kavel::test::column_texts;
using kavel::test::exists;
using kavel::test::k_wait_ms;
using kavel::test::select_row;

// The tests lay out a storage root on disk, act through the window's buttons, actions or setters,
// wait for a signal, and then compare the lists, the message and the files.
class installed_panel_test : public kavel::test::fixture_per_function {
    Q_OBJECT
   private slots:
    void lists_the_versions_with_their_folders_beneath_home();
    void use_marks_the_active_version();
    void uninstall_asks_with_buttons_that_say_what_they_do();
    void uninstalling_the_active_version_says_none_is_active();
    void enable_pip_turns_on_site_imports();
    void a_failed_use_tells_why_and_shows_the_versions_as_they_are();
    void the_storage_root_can_be_changed();
    void a_storage_root_that_cannot_be_used_is_refused_at_once();
    void clean_up_removes_leftovers_and_on_request_every_kept_archive();
};

void installed_panel_test::lists_the_versions_with_their_folders_beneath_home() {
    // The versions are on disk before the window opens, so its first listing already has them.
    world_->fake_install("3.11.9");
    world_->fake_install("3.12.6");
    world_->make_active("3.12.6");
    world_->open_window();
    auto *installed = world_->installed_view();
    // 3.11.9 was put in place first and is still listed second, so the order does not come from
    // the order of installing.
    QCOMPARE(column_texts(installed, installed_model::version_column),
             (QStringList{"3.12.6 (active)", "3.11.9"}));
    QCOMPARE(
        column_texts(installed, installed_model::folder_column),
        (QStringList{"~/.quendrel-kavel/versions/3.12.6", "~/.quendrel-kavel/versions/3.11.9"}));
    // The whole path is one hover away.
    QCOMPARE(installed->model()->index(0, installed_model::folder_column).data(Qt::ToolTipRole),
             QVariant(QString::fromStdString(world_->version_dir("3.12.6"))));
    // Bold marks the active row. A model without a font for it would yield a default QFont here,
    // which is not bold, and the check would fail.
    QVERIFY(installed->model()->index(0, 0).data(Qt::FontRole).value<QFont>().bold());
    QCOMPARE(world_->widget<kavel::gui::elided_label>("storage_root")->text(),
             QStringLiteral("~/.quendrel-kavel"));
}

// Moves the active mark from one installed version to another and checks it in four places: the
// installed list, the link on disk, the releases list and the message.
void installed_panel_test::use_marks_the_active_version() {
    world_->fake_install("3.11.9");
    world_->fake_install("3.12.6");
    world_->make_active("3.12.6");
    main_window &window = world_->open_window();
    auto *installed = world_->installed_view();
    QVERIFY(select_row(installed, "3.11.9"));
    QSignalSpy listed(&window, &main_window::installed_shown);
    QTest::mouseClick(world_->widget<QPushButton>("use"), Qt::LeftButton);
    QVERIFY(listed.wait(k_wait_ms));
    // Only the mark moves; the rows keep their places.
    QCOMPARE(column_texts(installed, 0), (QStringList{"3.12.6", "3.11.9 (active)"}));
    // The link holds the full path of the version's folder, not one relative to the root.
    QCOMPARE(kavel::test::link_text(world_->root() + "/current"), world_->version_dir("3.11.9"));
    // The releases list has to follow the same change: the version that was active falls back to
    // "installed", and just one row reads "active".
    QCOMPARE(column_texts(world_->releases_view(), 2),
             (QStringList{"", "installed", "active", ""}));
    QCOMPARE(world_->message(), QStringLiteral("Now using Python 3.11.9"));
    // The selection stays on the version used.
    QCOMPARE(installed->current_version(), QStringLiteral("3.11.9"));
}

// Runs the question twice, first refused and then confirmed, so that the folder's removal can be
// put down to the second answer.
void installed_panel_test::uninstall_asks_with_buttons_that_say_what_they_do() {
    world_->fake_install("3.12.6");
    world_->fake_install("3.11.9");
    // A file inside makes the folder non-empty, so uninstalling has to remove its contents too.
    kavel::test::write_file(world_->version_dir("3.12.6") + "/python.exe", "MZ");
    main_window &window = world_->open_window();
    auto *installed = world_->installed_view();
    QVERIFY(select_row(installed, "3.12.6"));

    // Set up before the click, which does not return until the question is answered.
    const auto buttons = kavel::test::answer_next_question("Cancel");
    QTest::mouseClick(world_->widget<QPushButton>("uninstall"), Qt::LeftButton);
    buttons->sort();
    QCOMPARE(*buttons, (QStringList{"Cancel", "Uninstall"}));
    // Cancel leaves the folder where it was.
    QVERIFY(exists(world_->version_dir("3.12.6")));

    // Made only after the refused question, so it cannot hold a listing from before the confirmed
    // one.
    QSignalSpy listed(&window, &main_window::installed_shown);
    kavel::test::answer_next_question("Uninstall");
    QTest::mouseClick(world_->widget<QPushButton>("uninstall"), Qt::LeftButton);
    QVERIFY(listed.wait(k_wait_ms));
    QVERIFY(!exists(world_->version_dir("3.12.6")));
    // Only the selected version goes; the other one stays listed.
    QCOMPARE(column_texts(installed, 0), QStringList{"3.11.9"});
    QCOMPARE(world_->message(), QStringLiteral("Uninstalled Python 3.12.6"));
    // The next one is ready for the keyboard.
    QCOMPARE(installed->current_version(), QStringLiteral("3.11.9"));
}

void installed_panel_test::uninstalling_the_active_version_says_none_is_active() {
    world_->fake_install("3.12.6");
    world_->make_active("3.12.6");
    main_window &window = world_->open_window();
    QVERIFY(select_row(world_->installed_view(), "3.12.6"));
    QSignalSpy listed(&window, &main_window::installed_shown);
    kavel::test::answer_next_question("Uninstall");
    QTest::mouseClick(world_->widget<QPushButton>("uninstall"), Qt::LeftButton);
    QVERIFY(listed.wait(k_wait_ms));
    QCOMPARE(world_->message(),
             QStringLiteral("Uninstalled Python 3.12.6; no version is active now"));
    // Nothing may remain at "current" once the version it led to is gone.
    QVERIFY(!exists(world_->root() + "/current"));
    QVERIFY(column_texts(world_->installed_view(), 0).isEmpty());
    // With the list empty there is no row to act on, so both buttons are disabled.
    QVERIFY(!world_->widget<QPushButton>("uninstall")->isEnabled());
    QVERIFY(!world_->widget<QPushButton>("use")->isEnabled());
}

void installed_panel_test::enable_pip_turns_on_site_imports() {
    world_->fake_install("3.12.6");
    // The file is named after major and minor alone: 3.12.6 gives python312._pth.
    const std::string path_file = world_->version_dir("3.12.6") + "/python312._pth";
    // The import line starts out commented, and the file ends in a newline.
    kavel::test::write_file(path_file, "python312.zip\n.\n#import site\n");
    main_window &window = world_->open_window();
    QVERIFY(select_row(world_->installed_view(), "3.12.6"));
    QSignalSpy listed(&window, &main_window::installed_shown);
    QTest::mouseClick(world_->widget<QPushButton>("enable_pip"), Qt::LeftButton);
    QVERIFY(listed.wait(k_wait_ms));
    QCOMPARE(world_->message(), QStringLiteral("Enabled site imports for Python 3.12.6"));
    // Compared byte for byte: the "#" is gone, the other lines are kept in order, and the final
    // newline is dropped.
    QCOMPARE(kavel::test::read_file(path_file), std::string("python312.zip\n.\nimport site"));
    QVERIFY(exists(world_->version_dir("3.12.6") + "/Scripts"));
}

void installed_panel_test::a_failed_use_tells_why_and_shows_the_versions_as_they_are() {
    world_->fake_install("3.12.6");
    world_->fake_install("3.11.9");
    main_window &window = world_->open_window();
    // Removed behind the window's back.
    std::filesystem::remove(world_->version_dir("3.11.9"));
    // The row can still be selected because the list was filled before the folder went away.
    QVERIFY(select_row(world_->installed_view(), "3.11.9"));
    QSignalSpy listed(&window, &main_window::installed_shown);
    QTest::mouseClick(world_->widget<QPushButton>("use"), Qt::LeftButton);
    // The list is shown anew after a failure too, which is how the vanished version leaves it.
    QVERIFY(listed.wait(k_wait_ms));
    // The library's text names the folder by its full path; the same string is looked for in the
    // message and in the tool tip.
    const QString library_message = QStringLiteral("Python version 3.11.9 is not installed at ") +
                                    QString::fromStdString(world_->version_dir("3.11.9"));
    QCOMPARE(world_->message(), QStringLiteral("Could not use Python 3.11.9: ") + library_message);
    QVERIFY(world_->status()->toolTip().contains(library_message));
    QCOMPARE(column_texts(world_->installed_view(), 0), QStringList{"3.12.6"});
    // A failed use must not leave a link to a folder that does not exist.
    QVERIFY(!exists(world_->root() + "/current"));
}

// Starts with an empty root and switches to a second one that already has a version, so the row
// shown afterwards can only come from the new root.
void installed_panel_test::the_storage_root_can_be_changed() {
    main_window &window = world_->open_window();
    QVERIFY(column_texts(world_->installed_view(), 0).isEmpty());
    kavel::test::temp_dir other;
    // An empty folder beneath versions is enough to be listed as an installed version.
    kavel::test::make_dirs(other / "versions/3.10.15");
    QSignalSpy changed(&window, &main_window::storage_root_changed);
    QSignalSpy listed(&window, &main_window::installed_shown);
    window.set_storage_root(QString::fromStdString(other.path()));
    QVERIFY(listed.wait(k_wait_ms));
    // The change is announced once, and no later than the new listing.
    QCOMPARE(changed.size(), 1);
    // The new root is not beneath the home folder, so it is shown in full, without "~".
    QCOMPARE(world_->widget<kavel::gui::elided_label>("storage_root")->text(),
             QString::fromStdString(other.path()));
    QCOMPARE(column_texts(world_->installed_view(), 0), QStringList{"3.10.15"});
    QCOMPARE(column_texts(world_->installed_view(), 1),
             QStringList{QString::fromStdString(other / "versions/3.10.15")});
}

// Tries two unusable roots in turn, checking after each that the old one is kept, and then uses a
// version to show that the window still works on it.
void installed_panel_test::a_storage_root_that_cannot_be_used_is_refused_at_once() {
    world_->fake_install("3.12.6");
    main_window &window = world_->open_window();
    const QString before = world_->widget<kavel::gui::elided_label>("storage_root")->text();
    // A plain file in the home folder; a path beneath it cannot be a folder, because one of its
    // parts is a file.
    kavel::test::write_file(world_->home() + "/a-file", "");
    struct refused_case {
        QString root;
        const char *shown;
    };
    // The first root is itself a file, the second has a file as its parent. Both give the same
    // reason, and the one beneath home is shown with "~" although it was passed in full.
    const refused_case cases[] = {
        {"/etc/passwd", "Cannot use /etc/passwd as the storage root: Not a directory"},
        {QString::fromStdString(world_->home() + "/a-file/root"),
         "Cannot use ~/a-file/root as the storage root: Not a directory"},
    };
    QSignalSpy changed(&window, &main_window::storage_root_changed);
    for (const refused_case &c : cases) {
        // A new spy for each case, so the second starts with none of the first one's messages.
        QSignalSpy messages(&window, &main_window::message_shown);
        window.set_storage_root(c.root);
        QVERIFY(messages.wait(k_wait_ms));
        QCOMPARE(world_->message(), QString::fromUtf8(c.shown));
        QVERIFY(world_->status()->showing_failure());
        // The root in use stays, and works.
        QCOMPARE(world_->widget<kavel::gui::elided_label>("storage_root")->text(), before);
        QCOMPARE(window.storage_root(), QString::fromStdString(world_->root()));
    }
    // Covers both cases: neither refusal may announce a change of root.
    QVERIFY(changed.isEmpty());
    QVERIFY(select_row(world_->installed_view(), "3.12.6"));
    QSignalSpy listed(&window, &main_window::installed_shown);
    QTest::mouseClick(world_->widget<QPushButton>("use"), Qt::LeftButton);
    QVERIFY(listed.wait(k_wait_ms));
    // The link appears in the old root, which shows that the library works there as well and not
    // just the label.
    QCOMPARE(kavel::test::link_text(world_->root() + "/current"), world_->version_dir("3.12.6"));
}

// Runs the plain clean-up twice and then the one that takes the kept archives too. The two
// archives differ in size, so the bytes freed tell which one was removed.
void installed_panel_test::clean_up_removes_leftovers_and_on_request_every_kept_archive() {
    world_->fake_install("3.12.6");
    const std::string downloads = world_->root() + "/downloads/";
    kavel::test::make_dirs(downloads);
    // 4 bytes, for a version that is installed, so the plain clean-up has to leave it alone.
    kavel::test::write_file(world_->archive_path("3.12.6"), "kept");
    // 17 bytes, for a version that is not installed, which makes it the one leftover.
    kavel::test::write_file(world_->archive_path("3.11.9"), "of a version gone");
    main_window &window = world_->open_window();
    // Triggers an action by its object name and waits for the message it leads to. The spy comes
    // before the trigger, and wait() needs a message that arrives after trigger() has returned.
    auto run = [&](const char *name) {
        QSignalSpy messages(&window, &main_window::message_shown);
        window.findChild<QAction *>(QLatin1String(name))->trigger();
        QVERIFY(messages.wait(k_wait_ms));
    };

    run("clean");
    QCOMPARE(world_->message(), QStringLiteral("Removed 1 leftover, 17 B freed"));
    QVERIFY(world_->status()->toolTip().contains(
        "~/.quendrel-kavel/downloads/python-3.11.9-embed-amd64.zip"));
    QCOMPARE(kavel::test::entries_of(downloads),
             std::vector<std::string>{"python-3.12.6-embed-amd64.zip"});
    // The same action again finds nothing, although the archive of the installed version is still
    // there: a kept archive is no leftover to it.
    run("clean");
    QCOMPARE(world_->message(), QStringLiteral("Nothing to clean up"));

    // Every kept archive, after a question.
    const auto buttons = kavel::test::answer_next_question("Remove archives");
    // The question opens within this call, so the buttons' texts are complete when it returns.
    run("clean_all");
    buttons->sort();
    QCOMPARE(*buttons, (QStringList{"Cancel", "Remove archives"}));
    QCOMPARE(world_->message(), QStringLiteral("Removed 1 leftover, 4 B freed"));
    QVERIFY(kavel::test::entries_of(downloads).empty());
    // Removing the archives does not touch the installed version.
    QVERIFY(exists(world_->version_dir("3.12.6")));
}

KAVEL_GUI_TEST(installed_panel_test);
#include "installed_panel_test.moc"
