// The project box: the version a project asks for and the file that says
// so, the newest installed version that satisfies it preselected, an offer
// to install one when none does, environments where the user means them,
// and a minimal environment told as such.
#include <sys/stat.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "fixture_per_function.h"
#include "gui_fixture.h"
#include "gui_test_main.h"
#include "status_line.h"
#include "support/file_tree.h"
#include "version_list_view.h"

using kavel::gui::main_window;
using kavel::test::archive_pace;
using kavel::test::exists;
using kavel::test::gui_fixture;
using kavel::test::k_wait_ms;
using kavel::test::read_file;

namespace {

// Shows the project folder and waits until the panel has taken it in.
void show_project(gui_fixture &world) {
    // The spy has to exist before the folder is set, since it records only signals sent after it
    // was made. wait() counts only what arrives while it runs the event loop, so this relies on
    // project_shown coming later and not from within set_project_dir.
    QSignalSpy shown(&world.window(), &main_window::project_shown);
    world.window().set_project_dir(QString::fromStdString(world.project()));
    // A timeout fails the test but returns only from this helper; the caller goes on to its own
    // checks.
    QVERIFY(shown.wait(k_wait_ms));
}

}  // namespace

// Qt Test runs each private slot as a test of its own, in the order declared. They all reach the
// window and the disk through the inherited world_, and each puts its installed versions in place
// before open_window.
class project_panel_test : public kavel::test::fixture_per_function {
    Q_OBJECT
   private slots:
    void a_project_shows_its_version_and_file_and_gets_an_environment();
    void the_newest_installed_version_that_satisfies_is_preselected();
    void a_request_nothing_installed_satisfies_offers_an_install();
    void a_relative_environment_folder_is_within_the_project();
    void a_minimal_environment_is_told_as_such();
    void the_project_and_its_deciding_file_are_found_from_any_folder_in_it();
};

// Creates two environments in one project: the first with the preselected version and a mouse
// click, the second with another version and folder using keys sent to the widgets.
void project_panel_test::a_project_shows_its_version_and_file_and_gets_an_environment() {
    world_->install_interpreter("3.13.0", false);
    world_->install_interpreter("3.12.6", false);
    world_->make_active("3.13.0");
    kavel::test::write_file(world_->project() + "/pyproject.toml",
                            "[project]\nrequires-python = \">=3.12\"\n");
    world_->open_window();
    show_project(*world_);
    // The range whole, and the newest installed version in it.
    QCOMPARE(world_->widget<QLabel>("project_version")->text(),
             QStringLiteral(">=3.12 (from pyproject.toml)"));
    QCOMPARE(world_->widget<QLineEdit>("project_dir")->text(),
             QStringLiteral("~/projects/weather-station"));
    QCOMPARE(world_->widget<QLineEdit>("venv_dir")->text(),
             QStringLiteral("~/projects/weather-station/.venv"));
    auto *versions = world_->widget<QComboBox>("venv_version");
    // Both installed versions lie in >=3.12, so it is the order of versions that decides between
    // them: 3.13.0 before 3.12.6.
    QCOMPARE(versions->count(), 2);
    QCOMPARE(versions->currentData().toString(), QStringLiteral("3.13.0"));
    QVERIFY(!world_->widget<QPushButton>("install_match")->isVisible());

    // Made only after the project is shown, so that a message from opening the window cannot pass
    // for the result of the click.
    QSignalSpy messages(&world_->window(), &main_window::message_shown);
    QTest::mouseClick(world_->widget<QPushButton>("create_venv"), Qt::LeftButton);
    QVERIFY(messages.wait(k_wait_ms));
    QCOMPARE(world_->message(), QStringLiteral("Created a virtual environment for Python 3.13.0 "
                                               "in ~/projects/weather-station/.venv"));
    // The whole file is compared, and its version line tells which installed version the
    // environment was made for.
    QCOMPARE(read_file(world_->project() + "/.venv/pyvenv.cfg"), std::string("version = 3.13.0\n"));

    // Or with another installed version, chosen from the keyboard.
    auto *target = world_->widget<QLineEdit>("venv_dir");
    // The field already holds the .venv path; selecting it makes the typed path replace it. The
    // new folder also keeps the second environment apart from the first.
    target->selectAll();
    QTest::keyClicks(target, "~/projects/weather-station/.venv-3.12");
    versions->setFocus();
    // One step down from 3.13.0 lands on 3.12.6, so the list runs from newest to oldest.
    QTest::keyClick(versions, Qt::Key_Down);
    QCOMPARE(versions->currentData().toString(), QStringLiteral("3.12.6"));
    messages.clear();
    // Ctrl+N does the work of the create_venv button, here with the focus still on the version
    // list.
    QTest::keyClick(versions, Qt::Key_N, Qt::ControlModifier);
    QVERIFY(messages.wait(k_wait_ms));
    QCOMPARE(read_file(world_->project() + "/.venv-3.12/pyvenv.cfg"),
             std::string("version = 3.12.6\n"));
}

void project_panel_test::the_newest_installed_version_that_satisfies_is_preselected() {
    // 3.12.10 and 3.12.9 tell numeric from textual order: compared as text, 3.12.9 would come out
    // newer. 3.13.0 is newest of all and active, yet outside the request 3.12.
    for (const char *name : {"3.13.0", "3.12.10", "3.12.9", "3.12"}) world_->fake_install(name);
    world_->make_active("3.13.0");
    kavel::test::write_file(world_->project() + "/.python-version", "3.12\n");
    world_->open_window();
    show_project(*world_);
    // A directory named exactly as the request comes first, as the library
    // resolves it.
    QCOMPARE(world_->widget<QComboBox>("venv_version")->currentData().toString(),
             QStringLiteral("3.12"));
    // Once it goes, the newest that satisfies.
    std::filesystem::remove(world_->version_dir("3.12"));
    // The directory was removed behind the window's back, so F5 makes it list the installed
    // versions again.
    QSignalSpy listed(&world_->window(), &main_window::installed_shown);
    kavel::test::press(&world_->window(), QKeySequence(Qt::Key_F5));
    QVERIFY(listed.wait(k_wait_ms));
    // Polled, because the panel may choose its version only after installed_shown has been sent.
    QTRY_COMPARE_WITH_TIMEOUT(world_->widget<QComboBox>("venv_version")->currentData().toString(),
                              QStringLiteral("3.12.10"), k_wait_ms);
}

// Follows the offer from a request that cannot be met, through the install, to a panel that can
// create an environment.
void project_panel_test::a_request_nothing_installed_satisfies_offers_an_install() {
    world_->fake_install("3.12.6");
    world_->make_active("3.12.6");
    // 3.13.0 is what the request 3.13 should lead to, so its archive must be there before the
    // offer is clicked.
    world_->serve_archive("3.13.0", archive_pace::full_speed);
    kavel::test::write_file(world_->project() + "/.python-version", "3.13\n");
    main_window &window = world_->open_window();
    show_project(*world_);
    QCOMPARE(world_->widget<QLabel>("project_version")->text(),
             QStringLiteral("3.13 (from .python-version); no installed version satisfies it"));
    // Not met silently with the active 3.12.6.
    QCOMPARE(world_->widget<QComboBox>("venv_version")->currentIndex(), -1);
    // With index -1 there is no version to create an environment with, so the button stays
    // disabled until the install supplies one.
    QVERIFY(!world_->widget<QPushButton>("create_venv")->isEnabled());
    auto *offer = world_->widget<QPushButton>("install_match");
    QVERIFY(offer->isVisible());

    QSignalSpy ended(&window, &main_window::install_ended);
    QTest::mouseClick(offer, Qt::LeftButton);
    QVERIFY(ended.wait(k_wait_ms));
    // The first argument of install_ended tells success; a failed install would end the wait as
    // well.
    QVERIFY(ended.first().at(0).toBool());
    // The filter holds the request as the project wrote it, 3.13, not the release that was
    // installed, 3.13.0.
    QCOMPARE(world_->widget<QLineEdit>("release_filter")->text(), QStringLiteral("3.13"));
    QVERIFY(exists(world_->version_dir("3.13.0")));
    QTRY_COMPARE_WITH_TIMEOUT(world_->widget<QComboBox>("venv_version")->currentData().toString(),
                              QStringLiteral("3.13.0"), k_wait_ms);
    QVERIFY(!offer->isVisible());
    QVERIFY(world_->widget<QPushButton>("create_venv")->isEnabled());
}

void project_panel_test::a_relative_environment_folder_is_within_the_project() {
    world_->install_interpreter("3.12.6", false);
    kavel::test::write_file(world_->project() + "/.python-version", "3.12.6\n");
    world_->open_window();
    show_project(*world_);
    auto *target = world_->widget<QLineEdit>("venv_dir");
    target->selectAll();
    // The typed path has no leading slash or tilde, and the checks below expect it under the
    // project folder, not the directory the test runs in. Nothing here creates envs beforehand, so
    // the missing parent is made too.
    QTest::keyClicks(target, "envs/dev");
    QSignalSpy messages(&world_->window(), &main_window::message_shown);
    QTest::mouseClick(world_->widget<QPushButton>("create_venv"), Qt::LeftButton);
    QVERIFY(messages.wait(k_wait_ms));
    QVERIFY(exists(world_->project() + "/envs/dev/pyvenv.cfg"));
    QCOMPARE(world_->message(), QStringLiteral("Created a virtual environment for Python 3.12.6 "
                                               "in ~/projects/weather-station/envs/dev"));
}

void project_panel_test::a_minimal_environment_is_told_as_such() {
    // No interpreter that runs here: the library writes bin and pyvenv.cfg.
    world_->fake_install("3.12.6");
    kavel::test::write_file(world_->project() + "/.python-version", "3.12.6\n");
    world_->open_window();
    show_project(*world_);
    QSignalSpy messages(&world_->window(), &main_window::message_shown);
    QTest::mouseClick(world_->widget<QPushButton>("create_venv"), Qt::LeftButton);
    QVERIFY(messages.wait(k_wait_ms));
    QCOMPARE(world_->message(),
             QStringLiteral("Wrote a minimal environment description in "
                            "~/projects/weather-station/.venv: the interpreter of Python 3.12.6 "
                            "cannot run on this system"));
    QVERIFY(exists(world_->project() + "/.venv/pyvenv.cfg"));
    // The minimal result is worded differently but still counts as a success in the status line.
    QVERIFY(!world_->status()->showing_failure());
}

void project_panel_test::the_project_and_its_deciding_file_are_found_from_any_folder_in_it() {
    // One row of the table: the files to write, the folder to choose, and the label and
    // preselected version expected from them.
    struct lookup_case {
        const char *what;
        std::vector<std::pair<const char *, const char *>> files;  // in the project folder
        const char *chosen;                                        // within it
        const char *shown;                                         // "~" is the project
        const char *preferred;  // the version preselected; "" for any
    };
    // The rows pin the order of the files: .python-version wins over Pipfile, and a file that
    // names no version passes the question on to the next. A label gives the bare file name when
    // the project folder itself is chosen, and the path when a subfolder is.
    const lookup_case cases[] = {
        {"a subfolder",
         {{".python-version", "3.11\n"}, {"Pipfile", "python_version = '3.10'\n"}},
         "src/station",
         "3.11 (from ~/.python-version)",
         "3.11.9"},
        {"a range kept whole",
         {{"pyproject.toml", "[project]\nrequires-python = \">=3.10,<3.13\"\n"}},
         "",
         ">=3.10,<3.13 (from pyproject.toml)",
         "3.12.6"},
        {"a version file of comments only",
         {{".python-version", "# none\n\n"}, {"pyproject.toml", "requires-python = '>=3.9'\n"}},
         "",
         ">=3.9 (from pyproject.toml)",
         "3.13.0"},
        {"a pyproject without the key",
         {{"pyproject.toml", "[project]\n"}, {"Pipfile", "python_full_version = '3.11.4'\n"}},
         "docs",
         "3.11.4 (from ~/Pipfile)",
         "3.11.4"},
        {"nothing that answers",
         {{"pyproject.toml", "[project]\n"}},
         "",
         "No version named in the project files of ~",
         ""},
        {"an unreadable version file", {{"pyproject.toml", "[project]\n"}}, "fifo", "", ""},
    };
    // Chosen so that each request has one right answer: 3.11 takes 3.11.9 over 3.11.4, and
    // >=3.10,<3.13 shuts out 3.13.0 and leaves 3.12.6.
    for (const char *name : {"3.13.0", "3.12.6", "3.11.9", "3.11.4"}) world_->fake_install(name);
    world_->open_window();
    int number = 0;
    for (const lookup_case &c : cases) {
        // Each row gets a fresh folder, case-1, case-2 and so on, so no file of an earlier row can
        // answer for a later one.
        const std::string project = world_->home() + "/case-" + std::to_string(++number);
        kavel::test::make_dirs(project + "/" + c.chosen);
        for (const auto &[name, text] : c.files)
            kavel::test::write_file(project + "/" + name, text);
        std::string chosen = project + "/" + c.chosen;
        QString expected = QString::fromUtf8(c.shown);
        // Here "fifo" is a marker and not a folder to choose: the row is shown from the project
        // folder itself, with its own expected text.
        if (std::string(c.chosen) == "fifo") {
            // A FIFO where the version file would be is never read.
            ::mkfifo((project + "/.python-version").c_str(), 0600);
            chosen = project;
            expected = QStringLiteral(".python-version cannot be read: Not a regular file");
        }
        // For the first row "3.11 (from ~/.python-version)" becomes "3.11 (from
        // ~/case-1/.python-version)". The inserted tilde is not replaced again, and a text without
        // one stays as it is.
        expected.replace(QLatin1Char('~'), QStringLiteral("~/case-%1").arg(number));
        QSignalSpy shown(&world_->window(), &main_window::project_shown);
        world_->window().set_project_dir(QString::fromStdString(chosen));
        // The row's description is printed on failure, since all rows share these lines.
        QVERIFY2(shown.wait(k_wait_ms), c.what);
        QVERIFY2(world_->widget<QLabel>("project_version")->text() == expected,
                 qPrintable(QStringLiteral("%1: %2").arg(
                     c.what, world_->widget<QLabel>("project_version")->text())));
        // An empty string means the row makes no demand on the preselected version.
        if (*c.preferred)
            QCOMPARE(world_->widget<QComboBox>("venv_version")->currentData().toString(),
                     QString::fromUtf8(c.preferred));
        // The environment goes into the project, not the subfolder.
        QCOMPARE(world_->widget<QLineEdit>("venv_dir")->text(),
                 QStringLiteral("~/case-%1/.venv").arg(number));
    }
}

// The class with Q_OBJECT is declared in this source file, so the moc file has to be included here
// for its meta-object code to be built.
KAVEL_GUI_TEST(project_panel_test);
#include "project_panel_test.moc"
