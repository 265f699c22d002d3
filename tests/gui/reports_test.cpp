// The texts the window builds without a window: the children's report
// lines, failures told from the library's category, sizes, speeds and times,
// English counts, and paths beneath home.
#include <QDir>
#include <QTest>

#include "clean_report.h"
#include "failure_text.h"
#include "gui_test_main.h"
#include "install_report.h"
#include "install_text.h"
#include "kavel.h"
#include "release_report.h"
#include "release_source_text.h"
#include "shown_path.h"
#include "support/env_guard.h"
#include "transfer_text.h"

using kavel::gui::install_report;
using kavel::gui::release_report;

// Checks the functions that turn library results into text, and the report lines that carry those
// results from a child process to the window. Most tests are tables that pair an input with the
// exact text expected, so a change of wording has to be made here too. The pipe tests build a
// line, parse it back and compare the fields, then feed the parser lines it must refuse. No test
// opens a window or needs another to run first; those that shorten or expand paths set HOME
// themselves.
class reports_test : public QObject {
    Q_OBJECT
   private slots:
    void install_reports_survive_the_pipe();
    void an_install_is_told_phase_by_phase();
    void release_reports_survive_the_pipe();
    void failures_are_told_from_their_category();
    void the_source_of_a_release_list_is_told();
    void a_clean_up_is_told();
    void sizes_speeds_and_times_read_at_any_magnitude();
    void paths_beneath_home_are_shown_with_a_tilde();
};

void reports_test::install_reports_survive_the_pipe() {
    // Each built line ends in one terminator that the parser does not expect, so the last
    // character is cut off. The parser gets a view of a temporary that is gone after the
    // statement, so a parsed report must own its strings.
    auto parse = [](const std::string &line) {
        return kavel::gui::parse_install_report(std::string_view(line).substr(0, line.size() - 1));
    };
    // 12582912 of 26214400 bytes is 12 of 25 MiB, or 48 percent. The tiny speed, about 256 B/s
    // when read as MiB/s, would be lost if the line kept just a few decimals.
    const auto progress = parse(
        kavel::gui::progress_line({KAVEL_PHASE_DOWNLOAD, 12582912, 26214400, 48.0, 0.000244}));
    QVERIFY(progress && progress->type == install_report::kind::progress);
    QCOMPARE(progress->progress.phase, KAVEL_PHASE_DOWNLOAD);
    QCOMPARE(progress->progress.done, 12582912ULL);
    QCOMPARE(progress->progress.total, 26214400ULL);
    QCOMPARE(progress->progress.percent, 48.0);
    QCOMPARE(progress->progress.speed, 0.000244);
    // A line break inside the detail would end the report early on a pipe read line by line, so it
    // arrives as a space.
    const auto verified =
        parse(kavel::gui::verified_line(KAVEL_ARCHIVE_NOT_VERIFIED, "no\ndigest"));
    QVERIFY(verified && verified->type == install_report::kind::verified);
    QCOMPARE(verified->verification, KAVEL_ARCHIVE_NOT_VERIFIED);
    QCOMPARE(verified->detail, std::string("no digest"));
    const auto ok = parse(kavel::gui::ok_line());
    QVERIFY(ok && ok->type == install_report::kind::ok);
    // Tabs separate the fields of this line, so a tab inside the cause must become a space, or the
    // rest of the cause would be read as the message. The line break in the message is replaced
    // likewise.
    const auto failed = parse(kavel::gui::failed_line(
        {KAVEL_ERROR_FILE_SYSTEM, "No space\tleft", "Failed to write to /r/a\nb"}));
    QVERIFY(failed && failed->type == install_report::kind::failed);
    QCOMPARE(failed->failure.category, KAVEL_ERROR_FILE_SYSTEM);
    QCOMPARE(failed->failure.cause, std::string("No space left"));
    QCOMPARE(failed->failure.message, std::string("Failed to write to /r/a b"));
    // Each entry breaks one rule of the format: too few or too many numbers, a word where a number
    // belongs, a missing field or tab. "okay" shows that the kind is matched as a whole word, not
    // by how it starts.
    for (const char *junk : {"", "progress", "progress 1 2 3 4", "progress 1 2 3 4 x",
                             "progress 1 2 3 4 5 6", "verified", "verified x y", "okay", "failed",
                             "failed x\ta\tb", "failed 4\tno second tab"})
        QVERIFY2(!kavel::gui::parse_install_report(junk), junk);
}

// A total of 0 means the size is unknown, which drops both the "of" part and the time left. A
// speed of 0 drops the time left as well, as there is nothing to divide by.
void reports_test::an_install_is_told_phase_by_phase() {
    using kavel::gui::install_progress;
    constexpr unsigned long long mib = 1024 * 1024;
    struct phase_case {
        install_progress progress;
        const char *shown;
    };
    // In the first case 13 MiB remain at 3.24 MiB/s, about 4.01 s, which is rounded up to 5 s. In
    // the second, 0.1 MiB/s is 102.4 KiB/s, shown as 102. The percent appears in none of the
    // texts. Unpacking counts files, and the noun follows the total, hence "1 of 1 file".
    const phase_case cases[] = {
        {{KAVEL_PHASE_DOWNLOAD, 12 * mib, 25 * mib, 48, 3.24},
         "Downloading 3.13.0: 12 MiB of 25 MiB at 3.2 MiB/s, 5 s left"},
        {{KAVEL_PHASE_DOWNLOAD, 300 * 1024, 0, 0, 0.1}, "Downloading 3.13.0: 300 KiB at 102 KiB/s"},
        {{KAVEL_PHASE_DOWNLOAD, 0, 25 * mib, 0, 0}, "Downloading 3.13.0: 0 B of 25 MiB at 0 B/s"},
        {{KAVEL_PHASE_VERIFY, 0, 0, 0, 0}, "Checking the SHA-256 digest of 3.13.0"},
        {{KAVEL_PHASE_VERIFY, 3 * mib, 11 * mib, 27, 0},
         "Checking the SHA-256 digest of 3.13.0: 3.0 MiB of 11 MiB"},
        {{KAVEL_PHASE_UNPACK, 120, 2000, 6, 0}, "Unpacking 3.13.0: 120 of 2000 files"},
        {{KAVEL_PHASE_UNPACK, 1, 1, 100, 0}, "Unpacking 3.13.0: 1 of 1 file"},
    };
    for (const phase_case &c : cases)
        QCOMPARE(kavel::gui::progress_text("3.13.0", c.progress), QString::fromUtf8(c.shown));

    struct result_case {
        int verification;
        const char *detail;
        const char *text;
        const char *details;
    };
    // For a signed archive the detail holds the signer and then the digest. The signer contains a
    // space itself, so the digest is what follows the last one. For an archive that was not
    // verified the detail is the reason, and it is passed on as it is.
    const result_case results[] = {
        {KAVEL_ARCHIVE_SIGNED, "thomas@python.org (https://accounts.google.com) 38dc",
         "Installed Python 3.13.0; signed by thomas@python.org (https://accounts.google.com)",
         "SHA-256 38dc"},
        {KAVEL_ARCHIVE_VERIFIED, "ab12",
         "Installed Python 3.13.0; its SHA-256 matched the "
         "published one",
         "SHA-256 ab12"},
        {KAVEL_ARCHIVE_NOT_VERIFIED, "HTTP response code: 404",
         "Installed Python 3.13.0, not verified: no published SHA-256", "HTTP response code: 404"},
        {KAVEL_ARCHIVE_NOT_DOWNLOADED, "", "Installed Python 3.13.0 from the kept archive", ""},
    };
    for (const result_case &c : results) {
        // Just the verification and its detail vary; the other members describe the same install
        // in each case.
        const auto message = kavel::gui::installed_message(
            "3.13.0", {true, false, {}, c.verification, QString::fromUtf8(c.detail)});
        QCOMPARE(message.text, QString::fromUtf8(c.text));
        QCOMPARE(message.details, QString::fromUtf8(c.details));
    }
}

void reports_test::release_reports_survive_the_pipe() {
    auto parse = [](const std::string &line) {
        return kavel::gui::parse_release_report(std::string_view(line).substr(0, line.size() - 1));
    };
    const auto entry = parse(kavel::gui::release_line("3.12.6", "2024-09-07"));
    QVERIFY(entry && entry->type == release_report::kind::release);
    QCOMPARE(entry->version, std::string("3.12.6"));
    QCOMPARE(entry->release_date, std::string("2024-09-07"));
    // An empty date is allowed, but its separator is not optional: "release 3.12" without a tab is
    // among the refused lines below, as is a line with an empty version.
    const auto undated = parse(kavel::gui::release_line("3.12.6", ""));
    QVERIFY(undated && undated->release_date.empty());
    // The JSON is broken over two lines on purpose. The break comes back as a space, which between
    // JSON tokens leaves the meaning unchanged.
    const auto info = parse(kavel::gui::info_line(R"({"source":"index",
"origin":"x"})"));
    QVERIFY(info && info->type == release_report::kind::info);
    QCOMPARE(info->info, std::string(R"({"source":"index", "origin":"x"})"));
    QVERIFY(parse(kavel::gui::end_line())->type == release_report::kind::end);
    // An empty cause is valid, and the message after it must still land in its own field.
    const auto failed = parse(kavel::gui::failed_line({KAVEL_ERROR_NETWORK, "", "curl failed: x"}));
    QVERIFY(failed && failed->type == release_report::kind::failed);
    QCOMPARE(failed->failure.message, std::string("curl failed: x"));
    for (const char *junk : {"", "release", "release \t2024", "release 3.12", "ending"})
        QVERIFY2(!kavel::gui::parse_release_report(junk), junk);
}

// The summary is the failed action, a sentence chosen by category, and the cause in brackets if
// there is one. A category without a sentence of its own, such as not installed, shows the
// library's message after a colon, and with no message either the summary ends at the action.
void reports_test::failures_are_told_from_their_category() {
    struct failure_case {
        kavel::gui::library_failure failure;
        const char *summary;
    };
    // The order here is category, message, cause. The failed_line() calls in the pipe tests give
    // the cause before the message, so entries cannot be copied from one to the other.
    const failure_case cases[] = {
        {{KAVEL_ERROR_NETWORK, "curl failed: Couldn't connect to server",
          "Couldn't connect to server"},
         "Could not install Python 3.12.6. The download failed: check the network connection, or "
         "the mirror set in KAVEL_PYTHON_MIRROR. (Couldn't connect to server)"},
        {{KAVEL_ERROR_HTTP_STATUS, "HTTP response code: 404", ""},
         "Could not install Python 3.12.6. The server refused the download: it may not offer this "
         "version."},
        {{KAVEL_ERROR_FILE_SYSTEM, "Failed to write to /r/versions/x", "No space left on device"},
         "Could not install Python 3.12.6. A file in the storage root could not be read, written "
         "or moved. (No space left on device)"},
        {{KAVEL_ERROR_ARCHIVE, "miniz failed to open zip archive: /r/a.zip", ""},
         "Could not install Python 3.12.6. The archive is damaged: File > Clean up leftovers "
         "removes it, so that the next install downloads it again."},
        {{KAVEL_ERROR_NOT_INSTALLED, "Version 3.12.6 is not installed", ""},
         "Could not install Python 3.12.6: Version 3.12.6 is not installed"},
        {{KAVEL_ERROR_SIGNATURE, "Sigstore verification failed for /r/a.zip: identity", "x@y"},
         "Could not install Python 3.12.6. The archive's Sigstore signature does not verify, or "
         "one is required and missing, so nothing was kept. (x@y)"},
        {{KAVEL_ERROR_NONE, "", ""}, "Could not install Python 3.12.6."},
    };
    for (const failure_case &c : cases) {
        const auto report = kavel::gui::failure_text("install Python 3.12.6", c.failure);
        QCOMPARE(report.summary, QString::fromUtf8(c.summary));
        // The details carry the library's message unchanged, whatever the summary makes of it.
        QCOMPARE(report.details, c.failure.message);
    }
}

// Two inputs meet here: the JSON about where the list came from, and the failure the list itself
// may carry. A cached list without a failure is not offline; one shown because the fetch failed
// is.
void reports_test::the_source_of_a_release_list_is_told() {
    struct source_case {
        const char *info;
        int releases;
        bool failed;  // the index download failed, as the child reports it
        const char *line;
        const char *details;
        bool offline;
    };
    // An age of 12 s reads "just now", and 7500 s is 7200 + 300, so 2 h 5 min. The "answered" flag
    // picks the wording: false gives "could not be fetched", true with an unusable index gives
    // "gave no usable release index". A retry in 600 s is told as 10 min 0 s.
    const source_case cases[] = {
        {R"({"source":"index","origin":"https://www.python.org","cache_age_seconds":null,)"
         R"("retry_in_seconds":null,"failure":null,"answered":true})",
         13, false, "13 releases from https://www.python.org, fetched now", "", false},
        {R"({"source":"cache","origin":"https://m.example","cache_age_seconds":12})", 1, false,
         "1 release from https://m.example, fetched just now", "", false},
        {R"({"source":"cache","origin":"https://m.example","cache_age_seconds":7500})", 2, false,
         "2 releases from https://m.example, fetched 2 h 5 min ago", "", false},
        {R"({"source":"cache","origin":"https://m.example","cache_age_seconds":7500,)"
         R"("failure":"curl failed: Timeout was reached","answered":false})",
         2, true,
         "Offline: 2 cached releases from https://m.example, fetched 2 h 5 min ago; the release "
         "index could not be fetched",
         "Could not fetch the release index from https://m.example. The download failed: check "
         "the network connection, or the mirror set in KAVEL_PYTHON_MIRROR. (Timeout was "
         "reached)\ncurl failed: Timeout was reached",
         true},
        {R"({"source":"builtin","origin":"https://www.python.org","retry_in_seconds":600,)"
         R"("failure":"The release index is not standard JSON","answered":true})",
         22, false,
         "Offline: 22 releases from the built-in table; https://www.python.org gave no usable "
         "release index",
         "The release index is not standard JSON\nThe index is asked again in 10 min 0 s; F5 "
         "asks now.",
         true},
        {R"({"source":"none","failure":"KAVEL_PYTHON_MIRROR is not a usable origin: ftp://x"})", 0,
         false, "No release list: KAVEL_PYTHON_MIRROR is not a usable origin: ftp://x",
         "KAVEL_PYTHON_MIRROR is not a usable origin: ftp://x", true},
    };
    for (const source_case &c : cases) {
        kavel::gui::release_list list;
        // Default entries will do, since the line uses the number of releases and nothing about
        // them.
        list.releases.resize(static_cast<std::size_t>(c.releases));
        list.source = kavel::gui::parse_release_source(c.info);
        // With a failure set, the details begin with the sentence for its category and end with
        // the raw message. Without one, the failure text from the JSON stands there alone.
        if (c.failed)
            list.failure = kavel::gui::library_failure{
                KAVEL_ERROR_NETWORK, "curl failed: Timeout was reached", "Timeout was reached"};
        const auto report = kavel::gui::describe_source(list);
        QCOMPARE(report.line, QString::fromUtf8(c.line));
        QCOMPARE(report.details, QString::fromUtf8(c.details));
        QCOMPARE(report.offline, c.offline);
    }
}

void reports_test::a_clean_up_is_told() {
    kavel::test::env_guard env;
    // The details shorten paths beneath home, so HOME is fixed to make the expected "~"
    // independent of the machine.
    env.set("HOME", "/home/ada");
    struct clean_case {
        const char *json;
        const char *text;
        const char *details;
        bool failure;
    };
    // 11245066 bytes are about 10.7 MiB, shown as 11 MiB. The details list one path per line, the
    // removed ones first and then those left, with the reason. A single path that could not be
    // removed makes the whole report a failure, even though two others were.
    const clean_case cases[] = {
        {R"({"removed":[],"failed":[],"bytes_freed":0})", "Nothing to clean up", "", false},
        {R"({"removed":[{"path":"/home/ada/.quendrel-kavel/downloads/python-3.11.9-embed-amd64.zip",)"
         R"("bytes":11245066}],"failed":[],"bytes_freed":11245066})",
         "Removed 1 leftover, 11 MiB freed",
         "~/.quendrel-kavel/downloads/python-3.11.9-embed-amd64.zip", false},
        {R"({"removed":[{"path":"/r/a","bytes":1024},{"path":"/r/b","bytes":1024}],)"
         R"("failed":[{"path":"/r/c","reason":"Permission denied"}],"bytes_freed":2048})",
         "Removed 2 leftovers, 2.0 KiB freed; 1 could not be removed",
         "/r/a\n/r/b\nNot removed: /r/c (Permission denied)", true},
        {"null",
         "Could not clean up the storage root. A file in the storage root could not be read, "
         "written or moved. (Permission denied)",
         "Cannot read /r/downloads: Permission denied", true},
    };
    for (const clean_case &c : cases) {
        // The same failure is passed in each case, but it may show up just for "null", where there
        // is no result to tell. The other cases prove it is ignored when there is one.
        const auto message = kavel::gui::clean_report(
            c.json, {KAVEL_ERROR_FILE_SYSTEM, "Cannot read /r/downloads: Permission denied",
                     "Permission denied"});
        QCOMPARE(message.text, QString::fromUtf8(c.text));
        QCOMPARE(message.details, QString::fromUtf8(c.details));
        QCOMPARE(message.failure, c.failure);
    }
}

// Values below ten in KiB and larger units keep one decimal and larger ones are rounded to whole
// numbers: 3.24 gives 3.2, 25.3 gives 25. Bytes have no decimals.
void reports_test::sizes_speeds_and_times_read_at_any_magnitude() {
    struct text_case {
        QString shown;
        const char *expected;
    };
    // Speeds are given in MiB/s, so 0.0469 is 48 KiB/s and 0.2, or 204.8 KiB/s, is shown as 205.
    // Durations round up, 44.2 s to 45 s, and from an hour on the seconds are left out: 3780 s is
    // 1 h 3 min. An unknown total or a speed of 0 gives an empty time left and no division by
    // zero.
    const text_case cases[] = {
        {kavel::gui::speed_text(0), "0 B/s"},
        {kavel::gui::speed_text(500.0 / (1024 * 1024)), "500 B/s"},
        {kavel::gui::speed_text(0.0469), "48 KiB/s"},
        {kavel::gui::speed_text(0.2), "205 KiB/s"},
        {kavel::gui::speed_text(3.24), "3.2 MiB/s"},
        {kavel::gui::speed_text(48), "48 MiB/s"},
        {kavel::gui::size_text(900), "900 B"},
        {kavel::gui::size_text(2.5 * 1024), "2.5 KiB"},
        {kavel::gui::size_text(25.3 * 1024 * 1024), "25 MiB"},
        {kavel::gui::size_text(1.24 * 1024 * 1024 * 1024), "1.2 GiB"},
        {kavel::gui::duration_text(0.3), "less than a second"},
        {kavel::gui::duration_text(44.2), "45 s"},
        {kavel::gui::duration_text(125), "2 min 5 s"},
        {kavel::gui::duration_text(3780), "1 h 3 min"},
        {kavel::gui::time_left_text(0, 10 * 1024 * 1024, 1), "10 s left"},
        {kavel::gui::time_left_text(0, 0, 1), ""},
        {kavel::gui::time_left_text(0, 1024, 0), ""},
    };
    for (const text_case &c : cases) QCOMPARE(c.shown, QString::fromUtf8(c.expected));
}

// shown_path() and typed_path() are opposites for paths beneath home and leave others as they are.
void reports_test::paths_beneath_home_are_shown_with_a_tilde() {
    kavel::test::env_guard env;
    env.set("HOME", "/home/ada");
    QCOMPARE(kavel::gui::shown_path("/home/ada/.quendrel-kavel"),
             QStringLiteral("~/.quendrel-kavel"));
    QCOMPARE(kavel::gui::shown_path("/home/ada"), QStringLiteral("~"));
    // This path starts with the same letters as home but lies beside it, so the match has to end
    // at a separator or at the end of the path.
    QCOMPARE(kavel::gui::shown_path("/home/adam/x"), QStringLiteral("/home/adam/x"));
    QCOMPARE(kavel::gui::shown_path("/srv/kavel"), QStringLiteral("/srv/kavel"));
    QCOMPARE(kavel::gui::typed_path("~/projects"), QStringLiteral("/home/ada/projects"));
    QCOMPARE(kavel::gui::typed_path("~"), QStringLiteral("/home/ada"));
    // The tilde stands for home just when it is alone or followed by a slash. A name after it is
    // left as typed.
    QCOMPARE(kavel::gui::typed_path("~ada/x"), QStringLiteral("~ada/x"));
    // A relative path is not made absolute here.
    QCOMPARE(kavel::gui::typed_path("envs/dev"), QStringLiteral("envs/dev"));
}

KAVEL_GUI_TEST(reports_test);
#include "reports_test.moc"
