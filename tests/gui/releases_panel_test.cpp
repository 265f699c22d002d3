// The releases box: the list in the library's order, sorted by any column,
// narrowed by version requests as the library reads them (the shared table
// of request cases included), the first match ready for Enter and Ctrl+I,
// and where the list came from when it is not live.
#include "releases_panel.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "elided_label.h"
#include "fixture_per_function.h"
#include "gui_fixture.h"
#include "gui_test_main.h"
#include "release_model.h"
#include "request_filter.h"
#include "status_line.h"
#include "support/closed_port.h"
#include "support/file_tree.h"
#include "version_list_view.h"
#include "worker_thread.h"

using kavel::gui::main_window;
using kavel::gui::release_model;
using kavel::gui::releases_panel;
using kavel::test::archive_pace;
using kavel::test::column_texts;
using kavel::test::k_wait_ms;

// Drives the releases box of an open main window as a user would, by typing, keys and clicks, and
// reads back what its widgets show. Tests lay out installs, archives or the mirror address through
// world_ first and call open_window() after, since opening is what starts the fetch of the index.
// Requests go in through filter_for(), which returns once the filter has settled, so rows can be
// compared right after it. The shared request table is the exception: it runs a bare model and
// filter with no window at all.
class releases_panel_test : public kavel::test::fixture_per_function {
    Q_OBJECT
   private slots:
    void lists_releases_newest_first_and_marks_installed_ones();
    void sorts_by_any_column();
    void the_filter_matches_by_request();
    void the_shared_request_table_runs_against_the_filter();
    void a_request_readies_its_first_match_for_enter_and_ctrl_i();
    void says_when_the_list_is_the_built_in_table();
    void f5_and_refresh_fetch_the_index_now();

   private:
    // Types text into the filter and waits until the list follows it.
    void filter_for(const QString &text);
};

// Waits on two conditions because one is not enough: filter_applied may already have fired for an
// earlier key of the same text, while settled() on its own could still hold from before the
// typing.
void releases_panel_test::filter_for(const QString &text) {
    auto *filter = world_->widget<QLineEdit>("release_filter");
    // The spy has to exist before the first key, or an answer given during the typing would go
    // uncounted.
    QSignalSpy applied(world_->releases(), &releases_panel::filter_applied);
    // Selecting the old text makes the first key replace it. An empty request has no key to do
    // that, hence the separate clear().
    filter->selectAll();
    if (text.isEmpty())
        filter->clear();
    else
        QTest::keyClicks(filter, text);
    // Each key applies the filter; the last one's answer is the one to see.
    QTRY_VERIFY_WITH_TIMEOUT(
        !applied.isEmpty() &&
            world_->releases()->findChild<kavel::gui::request_filter *>()->settled(),
        k_wait_ms);
}

// The sample data tells the orders apart: 3.9.20 was released after 3.11.9 yet is listed below it,
// so rows follow the version and not the date. As plain text, 3.9.20 would come first.
void releases_panel_test::lists_releases_newest_first_and_marks_installed_ones() {
    world_->fake_install("3.11.9");
    world_->fake_install("3.12.6");
    world_->make_active("3.12.6");
    world_->open_window();
    auto *releases = world_->releases_view();
    QCOMPARE(column_texts(releases, release_model::version_column),
             (QStringList{"3.13.0", "3.12.6", "3.11.9", "3.9.20"}));
    QCOMPARE(column_texts(releases, release_model::date_column),
             (QStringList{"2024-10-07", "2024-09-07", "2024-04-02", "2024-09-06"}));
    QCOMPARE(column_texts(releases, release_model::state_column),
             (QStringList{"", "active", "installed", ""}));
    // Version, date and state: the "lts" flag of the JSON is no column.
    QStringList headers;
    // Walks columnCount() instead of three fixed columns, so that an added column lengthens the
    // list and fails the comparison.
    for (int column = 0; column < releases->model()->columnCount(); ++column)
        headers << releases->model()->headerData(column, Qt::Horizontal).toString();
    QCOMPARE(headers, (QStringList{"Version", "Released", "State"}));
    // Row 1 is 3.12.6, the active version, which is marked by a bold font as well as by its state.
    QVERIFY(releases->model()->index(1, 0).data(Qt::FontRole).value<QFont>().bold());
    QCOMPARE(world_->widget<kavel::gui::elided_label>("release_source")->text(),
             QStringLiteral("4 releases from %1, fetched now")
                 .arg(QString::fromStdString(world_->server.origin())));
    // The newest is ready for Ctrl+I.
    QCOMPARE(world_->releases()->selected_release(), QStringLiteral("3.13.0"));
}

// State sorts by rank and not by its text: descending puts active before installed, where the
// alphabet would give the reverse. The two releases without a state tie, and 3.13.0 is expected
// ahead of 3.9.20.
void releases_panel_test::sorts_by_any_column() {
    world_->fake_install("3.11.9");
    world_->fake_install("3.12.6");
    world_->make_active("3.12.6");
    world_->open_window();
    auto *releases = world_->releases_view();
    struct sort_case {
        int column;
        Qt::SortOrder order;
        QStringList versions;
    };
    // The cases share one window, so each starts from the order the previous one left.
    const sort_case cases[] = {
        {release_model::version_column,
         Qt::AscendingOrder,
         {"3.9.20", "3.11.9", "3.12.6", "3.13.0"}},
        {release_model::date_column, Qt::DescendingOrder, {"3.13.0", "3.12.6", "3.9.20", "3.11.9"}},
        {release_model::date_column, Qt::AscendingOrder, {"3.11.9", "3.9.20", "3.12.6", "3.13.0"}},
        {release_model::state_column,
         Qt::DescendingOrder,
         {"3.12.6", "3.11.9", "3.13.0", "3.9.20"}},
        {release_model::version_column,
         Qt::DescendingOrder,
         {"3.13.0", "3.12.6", "3.11.9", "3.9.20"}},
    };
    for (const sort_case &c : cases) {
        // As a click on the header does.
        releases->header()->setSortIndicator(c.column, c.order);
        // Compared with no wait in between, so the view must already be sorted when
        // setSortIndicator() returns.
        QCOMPARE(column_texts(releases, release_model::version_column), c.versions);
    }
    // A filter keeps the order chosen.
    releases->header()->setSortIndicator(release_model::date_column, Qt::AscendingOrder);
    // The request drops 3.9.20. The other three must stay oldest first, the reverse of the order
    // the window opens with.
    filter_for(">=3.11");
    QCOMPARE(column_texts(releases, release_model::version_column),
             (QStringList{"3.11.9", "3.12.6", "3.13.0"}));
}

void releases_panel_test::the_filter_matches_by_request() {
    world_->open_window();
    auto *releases = world_->releases_view();
    auto *note = world_->widget<QLabel>("release_note");
    struct filter_case {
        const char *typed;
        QStringList shown;
        const char *note;  // "" when none shows
    };
    // The empty request comes right after the unreadable one, so it also shows that the full list
    // returns and the note goes away.
    const filter_case cases[] = {
        {"3.12", {"3.12.6"}, ""},
        {"3.1", {}, "No release matches “3.1”."},
        {">=3.11", {"3.13.0", "3.12.6", "3.11.9"}, ""},
        {">=3.10,<3.13", {"3.12.6", "3.11.9"}, ""},
        {"py3.9", {"3.9.20"}, ""},
        {"~=3.12.0", {"3.12.6"}, ""},
        {"latest", {"3.13.0", "3.12.6", "3.11.9", "3.9.20"}, ""},
        {"9", {}, "No release matches “9”."},
        {">=", {}, "“>=” is not a version request: try 3.12, >=3.11 or latest."},
        {"", {"3.13.0", "3.12.6", "3.11.9", "3.9.20"}, ""},
    };
    for (const filter_case &c : cases) {
        filter_for(QString::fromUtf8(c.typed));
        QVERIFY2(column_texts(releases, release_model::version_column) == c.shown, c.typed);
        QVERIFY2(note->isVisible() == (*c.note != '\0'), c.typed);
        // The wording is compared just for cases that expect a note; for the others it is enough
        // that the label is hidden.
        if (*c.note) QCOMPARE(note->text(), QString::fromUtf8(c.note));
    }
}

void releases_panel_test::the_shared_request_table_runs_against_the_filter() {
    std::ifstream file(std::string(KAVEL_TEST_DATA_DIR) + "/request_cases.json");
    QVERIFY(file.is_open());
    // With exceptions off, broken JSON gives a discarded value, which is no array, so the next
    // check fails in place of a throw. That check also refuses an empty table, with which the loop
    // would pass without testing anything.
    const auto table = nlohmann::json::parse(file, nullptr, false);
    QVERIFY(table.is_array() && !table.empty());
    // Every version of a request's rows is listed; the filter must show
    // exactly those the table says match.
    std::map<std::string, std::vector<std::pair<std::string, bool>>> by_request;
    for (const auto &row : table)
        by_request[row.at("request").get<std::string>()].emplace_back(
            row.at("version").get<std::string>(), row.at("matches").get<bool>());

    // Declared ahead of the filter that is given it: locals are destroyed in reverse, so the
    // filter goes first, then the model, then the thread.
    kavel::gui::worker_thread library(QStringLiteral("test library"));
    release_model model;
    kavel::gui::request_filter filter(library, release_model::version_role, nullptr);
    filter.setSourceModel(&model);
    for (const auto &[request, rows] : by_request) {
        std::vector<kavel::gui::release> releases;
        QSet<QString> expected;
        for (const auto &[version, matches] : rows) {
            releases.push_back({QString::fromStdString(version), {}});
            if (matches) expected.insert(QString::fromStdString(version));
        }
        // A new spy for each request, so that signals counted in an earlier round cannot satisfy
        // this wait.
        QSignalSpy applied(&filter, &kavel::gui::request_filter::applied);
        // For a moment the filter has the new versions and the previous request, so the wait below
        // asks for settled() and not just for a first applied.
        model.set_releases(releases);
        filter.set_request(QString::fromStdString(request));
        QTRY_VERIFY_WITH_TIMEOUT(!applied.isEmpty() && filter.settled(), k_wait_ms);
        QSet<QString> shown;
        for (int row = 0; row < filter.rowCount(); ++row)
            shown.insert(filter.index(row, 0).data(release_model::version_role).toString());
        // An unreadable request shows no rows, which would agree with a request whose rows all say
        // no match. Checking validity keeps the two apart.
        QVERIFY2(filter.request_valid(), request.c_str());
        QVERIFY2(shown == expected, request.c_str());
    }
}

void releases_panel_test::a_request_readies_its_first_match_for_enter_and_ctrl_i() {
    world_->serve_archive("3.12.6", archive_pace::full_speed);
    world_->serve_archive("3.11.9", archive_pace::full_speed);
    main_window &window = world_->open_window();
    QSignalSpy ended(&window, &main_window::install_ended);

    // Enter in the filter installs its first match.
    filter_for("3.12");
    QCOMPARE(world_->releases()->selected_release(), QStringLiteral("3.12.6"));
    QTest::keyClick(world_->widget<QLineEdit>("release_filter"), Qt::Key_Return);
    // wait() counts signals emitted after it is called, so the install has to end later than the
    // key press returns.
    QVERIFY(ended.wait(k_wait_ms));
    // Taking the entry out leaves the spy empty, so at(0) after the second install reads that
    // install's result.
    QVERIFY(ended.takeFirst().at(0).toBool());

    // So does Ctrl+I, from the filter too.
    filter_for("<3.12,>3.10");
    QCOMPARE(world_->releases()->selected_release(), QStringLiteral("3.11.9"));
    QTest::keyClick(world_->widget<QLineEdit>("release_filter"), Qt::Key_I, Qt::ControlModifier);
    QVERIFY(ended.wait(k_wait_ms));
    QVERIFY(ended.takeFirst().at(0).toBool());
    QVERIFY(kavel::test::exists(world_->version_dir("3.11.9")));
}

void releases_panel_test::says_when_the_list_is_the_built_in_table() {
    // Nothing listens there: the release index cannot be had.
    kavel::test::env_guard env;
    // The mirror must be changed before the window opens and asks for the index. The returned
    // origin goes into the expected texts.
    const QString origin = QString::fromStdString(kavel::test::use_closed_port_mirror(env));
    world_->open_window();
    const QString source = world_->widget<kavel::gui::elided_label>("release_source")->text();
    QCOMPARE(source,
             QStringLiteral("Offline: 22 releases from the built-in table; %1 could not be reached")
                 .arg(origin));
    const QString details = world_->widget<kavel::gui::elided_label>("release_source")->toolTip();
    // Looked for piece by piece, since what follows "curl failed: " is curl's own wording.
    for (const QString &part :
         {QStringLiteral("Could not fetch the release index from %1. The download failed")
              .arg(origin),
          QStringLiteral("curl failed: "),
          QStringLiteral("The index is asked again in 10 min 0 s; F5 asks now.")})
        QVERIFY2(details.contains(part), qPrintable(details));
    QCOMPARE(world_->message(), source);
    QVERIFY(world_->status()->showing_failure());
    // The count in the source line and the rows must agree; a change to the built-in table changes
    // both numbers here.
    QCOMPARE(world_->releases_view()->model()->rowCount(), 22);
}

void releases_panel_test::f5_and_refresh_fetch_the_index_now() {
    main_window &window = world_->open_window();
    // Counts what reached the server, which is how a real fetch is told from an answer out of the
    // cache.
    auto index_requests = [this] {
        int count = 0;
        for (const auto &request : world_->server.requests())
            count += request.path == "/api/v2/downloads/release/";
        return count;
    };
    const int first = index_requests();
    QCOMPARE(first, 1);
    // The cache is fresh, yet each asks the server.
    QSignalSpy shown(&window, &main_window::releases_shown);
    kavel::test::press(&window, QKeySequence(Qt::Key_F5));
    QVERIFY(shown.wait(k_wait_ms));
    QCOMPARE(index_requests(), first + 1);
    QTest::mouseClick(world_->widget<QPushButton>("refresh"), Qt::LeftButton);
    QVERIFY(shown.wait(k_wait_ms));
    QCOMPARE(index_requests(), first + 2);
    // Still four rows after three fetches: a new list replaces the old one and is not added to it.
    QCOMPARE(column_texts(world_->releases_view(), 0).size(), 4);
    QVERIFY(
        world_->widget<kavel::gui::elided_label>("release_source")->text().endsWith("fetched now"));

    // A new window within the day reads the cache, and says how old it is.
    world_->close_window();
    world_->open_window();
    // No further request, and the ending changes from "fetched now" to "fetched just now", the
    // wording for a young cache.
    QCOMPARE(index_requests(), first + 2);
    QVERIFY(world_->widget<kavel::gui::elided_label>("release_source")
                ->text()
                .endsWith("fetched just now"));
}

KAVEL_GUI_TEST(releases_panel_test);
#include "releases_panel_test.moc"
