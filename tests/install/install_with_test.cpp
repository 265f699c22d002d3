// kavel_install_with: the options, the phases of its reports, cancel, and
// the reinstall that exchanges the new tree with the installed one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "core/sha256.h"
#include "install/archive_digest.h"
#include "kavel.h"
#include "support/fault_child.h"
#include "support/fault_fixture.h"
#include "support/file_tree.h"
#include "support/http_server.h"
#include "support/other_file_system.h"
#include "support/progress_log.h"
#include "support/zip_builder.h"

namespace {

using kavel::test::entries_of;
using kavel::test::exists;
using kavel::test::phase_log;
using kavel::test::read_file;
using kavel::test::snapshot;
using kavel::test::write_file;

// Unsigned here, as it is compared with container sizes and with the done and total counts of
// reports.
const std::size_t k_package_entries = kavel::test::package_entries().size();

// The line kavel_install records beside a verified archive.
std::string record_line_of(const std::string &body) {
    // Uses the library's own hash and line format, so a record written by a test is one that the
    // install accepts for this body.
    kavel::sha256_stream hash;
    hash.update(body.data(), body.size());
    return kavel::digest_record_line(hash.finish(), "python-3.12.6-embed-amd64.zip");
}

// Adds the marker file to the shared fixture: a reinstall unpacks the archive anew, and the
// package holds no marker, so the marker's presence tells the former tree from the new one. Part
// of the class is public because the progress callbacks are local structs, outside the fixture,
// that query it through a pointer.
class install_with : public kavel::test::fault_storage {
   public:
    // Looked up on disk at each call, so a callback sees the state at the moment of its report.
    bool marked() const { return exists(version_dir("3.12.6") + "/marker.txt"); }
    using fault_storage::current_resolves;  // read by a progress callback

   protected:
    // 3.12.6 installed from the kept archive, with a file only the former
    // tree holds, and active.
    void install_marked() {
        // The order matters: the archive feeds the install, the marker can be added only once the
        // tree exists, and kavel_use needs an installed version. An ASSERT that fails in here
        // returns from this helper alone; the test that called it goes on.
        kavel::test::package().write(archive());
        ASSERT_EQ(kavel_install("3.12.6", nullptr, nullptr), 0) << kavel_last_error();
        write_file(version_dir("3.12.6") + "/marker.txt", "the former tree");
        ASSERT_EQ(kavel_use("3.12.6"), 0) << kavel_last_error();
    }
    std::vector<std::string> partial_downloads() const {
        // A transfer in progress has ".part-" in its name, so an empty result means that no
        // unfinished file was left.
        std::vector<std::string> partial;
        for (const std::string &name : entries_of(downloads_dir()))
            if (name.find(".part-") != std::string::npos) partial.push_back(name);
        return partial;
    }
    // Serves the package as the mirror's 3.12.6 archive, its digest not
    // published; the kept archive goes.
    void serve_package(kavel::test::http_server &server) {
        server.serve(kavel::test::k_archive_url_path, kavel::test::package_zip());
        server.use_as_python_mirror(environment);
    }
};

// The size member tells the library how much of the struct the host knows; members beyond it count
// as not given, whatever they hold. The same filled-in options, asking for a reinstall and a
// required digest, are passed in each case, and only the size decides which requests are heard.
TEST_F(install_with, reads_only_the_options_within_the_size_the_host_gives) {
    struct options_case {
        const char *what;
        bool null_options;
        std::size_t size;
        bool replaced;  // the reinstall asked for was made
        bool reported;  // the progress function was called
        int result;
    };
    // A size equal to a member's offset ends just before that member. At the offset of
    // require_digest the reinstall is read and made, and the 1 stored in require_digest is
    // ignored, so the unverified archive is accepted. At the offset of reinstall the progress
    // function is known, but the installed version gives it nothing to report.
    const options_case k_cases[] = {
        {"no options", true, 0, false, false, 0},
        {"size 0", false, 0, false, false, 0},
        {"up to the progress function", false, offsetof(kavel_install_options, reinstall), false,
         false, 0},
        {"up to reinstall", false, offsetof(kavel_install_options, require_digest), true, true, 0},
        // A digest is required now, and the closed mirror publishes none.
        {"the whole struct", false, sizeof(kavel_install_options), false, true, -1},
    };
    // Compared as a prefix, since the rest of the message gives the reason the lookup failed.
    const std::string refused = "No published SHA-256 for " + archive() + ": ";
    for (const auto &c : k_cases) {
        SCOPED_TRACE(c.what);
        // The former case may have replaced the marked tree or kept it, so each one begins with a
        // tree newly installed and marked.
        std::filesystem::remove_all(root() + "/versions/3.12.6");
        install_marked();
        phase_log log;
        kavel_install_options options = log.options(true, 1);
        options.size = c.size;
        EXPECT_EQ(kavel_install_with("3.12.6", c.null_options ? nullptr : &options), c.result)
            << kavel_last_error();
        if (c.result != 0) {
            EXPECT_EQ(std::string(kavel_last_error()).substr(0, refused.size()), refused);
        }
        // No marker means that the tree was exchanged. In the refused case it must still be there:
        // the digest is demanded before the installed tree is touched.
        EXPECT_EQ(!marked(), c.replaced);
        EXPECT_EQ(!log.reports.empty(), c.reported);
        kavel::test::expect_package_installed(version_dir("3.12.6"));
    }
}

// A download reports its bytes, then the digest lookup, then each entry.
TEST_F(install_with, reports_download_then_verify_then_unpack) {
    kavel::test::http_server server;
    serve_package(server);
    phase_log log;
    const kavel_install_options options = log.options();
    ASSERT_EQ(kavel_install_with("3.12.6", &options), 0) << kavel_last_error();
    expect_package_installed();

    const std::vector<int> phases = log.phases();
    // Sorted phases mean that none comes back once the next has begun. This relies on the phase
    // constants rising in the order download, verify, unpack.
    EXPECT_TRUE(std::is_sorted(phases.begin(), phases.end()));
    const auto count = [&](int phase) { return std::count(phases.begin(), phases.end(), phase); };
    ASSERT_GT(count(KAVEL_PHASE_DOWNLOAD), 0);
    // The lookup is a single request without measurable progress, so it gets one report, with done
    // and total both 0.
    EXPECT_EQ(count(KAVEL_PHASE_VERIFY), 1);
    ASSERT_EQ(count(KAVEL_PHASE_UNPACK), static_cast<long>(k_package_entries));

    const std::size_t body = kavel::test::package_zip().size();
    // Bytes may repeat between two reports but must not go back.
    unsigned long long previous = 0;
    for (const kavel_progress &report : log.reports) {
        EXPECT_GE(report.percent, 0.0);
        EXPECT_LE(report.percent, 100.0);
        if (report.phase != KAVEL_PHASE_DOWNLOAD) {
            EXPECT_EQ(report.speed, 0.0);
            continue;
        }
        EXPECT_GE(report.done, previous);
        previous = report.done;
        // Total is 0 as long as the length is not known, and the real length after that; no
        // estimate may appear.
        EXPECT_TRUE(report.total == 0 || report.total == body) << report.total;
    }
    const auto verify = std::find(phases.begin(), phases.end(), KAVEL_PHASE_VERIFY);
    // The report just before the first verify report is the last of the download. It exists
    // because the assertion above found at least one.
    const kavel_progress &last_download = log.reports[verify - phases.begin() - 1];
    EXPECT_EQ(last_download.done, body);
    EXPECT_EQ(last_download.total, body);
    EXPECT_EQ(last_download.percent, 100.0);
    const kavel_progress &lookup = log.reports[verify - phases.begin()];
    EXPECT_EQ(lookup.done, 0u);
    EXPECT_EQ(lookup.total, 0u);

    for (std::size_t i = 0; i < k_package_entries; ++i) {
        // Counts from the end, past the download and verify reports. With 10 reports and 4
        // entries, i = 0 reads index 6 and i = 3 reads index 9.
        const kavel_progress &entry = log.reports[log.reports.size() - k_package_entries + i];
        EXPECT_EQ(entry.done, i + 1);
        EXPECT_EQ(entry.total, k_package_entries);
        EXPECT_DOUBLE_EQ(entry.percent, static_cast<double>(i + 1) /
                                            static_cast<double>(k_package_entries) * 100.0);
    }
}

// A kept archive with its record is hashed before it is used: the verify
// reports count the bytes hashed.
TEST_F(install_with, a_kept_archive_checked_against_its_record_reports_the_bytes_hashed) {
    const std::string body = kavel::test::package_zip();
    write_file(archive(), body);
    // The record stands next to the archive under the same name plus ".sha256". With it the check
    // is made locally against the bytes on disk, not by a lookup.
    write_file(archive() + ".sha256", record_line_of(body));
    phase_log log;
    const kavel_install_options options = log.options();
    ASSERT_EQ(kavel_install_with("3.12.6", &options), 0) << kavel_last_error();
    expect_package_installed();

    std::vector<kavel_progress> verify;
    for (const kavel_progress &report : log.reports)
        if (report.phase == KAVEL_PHASE_VERIFY) verify.push_back(report);
    // One report at 0 before hashing and one at the full size after it; a large archive may add
    // more in between.
    ASSERT_GE(verify.size(), 2u);
    EXPECT_EQ(verify.front().done, 0u);
    EXPECT_EQ(verify.back().done, body.size());
    for (const kavel_progress &report : verify) EXPECT_EQ(report.total, body.size());
    EXPECT_EQ(log.phases().back(), KAVEL_PHASE_UNPACK);
    // Verify and unpack reports account for the whole log, so nothing was downloaded.
    EXPECT_EQ(log.reports.size(), verify.size() + k_package_entries);
}

TEST_F(install_with, a_reinstall_replaces_the_tree_and_the_version_never_goes) {
    install_marked();
    // Looks at the disk from inside each report. Both the marker and the active version's link
    // must hold until the last one, which shows that unpacking happens elsewhere and the exchange
    // follows the final report.
    struct watch {
        const install_with *test;
        std::vector<std::string> missing;  // the reports at which something was amiss
        static int check(void *self, const kavel_progress *report) {
            auto *w = static_cast<watch *>(self);
            // Recorded as phase/done, so a failure shows at which point of the install the version
            // went missing.
            if (!w->test->marked() || !w->test->current_resolves())
                w->missing.push_back(std::to_string(report->phase) + "/" +
                                     std::to_string(report->done));
            return 0;
        }
    } watcher{this, {}};
    // In order: the struct's size, the progress function, its pointer, reinstall and
    // require_digest. With -1 for the last, the kept archive is accepted without a record.
    const kavel_install_options options{sizeof options, &watch::check, &watcher, 1, -1};
    ASSERT_EQ(kavel_install_with("3.12.6", &options), 0) << kavel_last_error();

    EXPECT_EQ(watcher.missing, std::vector<std::string>{});  // the former tree until the end
    EXPECT_FALSE(marked());
    expect_package_installed();
    EXPECT_TRUE(current_resolves());
    EXPECT_STREQ(kavel_get_current_version(), "3.12.6");
    // After the exchange the former tree is the one under "staging"; it must have been removed as
    // well.
    EXPECT_EQ(staged(), std::vector<std::string>{});
    EXPECT_EQ(entries_of(versions_dir()), std::vector<std::string>{"3.12.6"});
}

// Asking for a reinstall is no error when there is nothing to replace. The report count equals the
// entries, so the kept archive was used without a download or a lookup.
TEST_F(install_with, a_reinstall_of_a_version_not_installed_is_a_plain_install) {
    kavel::test::package().write(archive());
    phase_log log;
    const kavel_install_options options = log.options(true);
    ASSERT_EQ(kavel_install_with(" v3.12.6 ", &options), 0) << kavel_last_error();
    expect_package_installed();
    EXPECT_EQ(log.reports.size(), k_package_entries);
}

// Cancel at chosen reports of each phase: the call fails as cancelled and
// leaves what was there before. The archive whose download was complete and
// checked stays for the next install.
TEST_F(install_with, a_cancel_leaves_what_was_there_before) {
    enum class from { download, kept_archive };
    using report_test = bool (*)(const kavel_progress &);
    // Lambdas without captures convert to plain function pointers, which lets the table hold them.
    // This one matches any download report; as the install stops at the first match, it stands for
    // the first.
    constexpr report_test first_download = [](const kavel_progress &r) {
        return r.phase == KAVEL_PHASE_DOWNLOAD;
    };
    // Needs the total > 0 test: a report made before the length is known may have done and total
    // both 0, which would pass for a finished download.
    constexpr report_test last_download = [](const kavel_progress &r) {
        return r.phase == KAVEL_PHASE_DOWNLOAD && r.total > 0 && r.done == r.total;
    };
    constexpr report_test lookup = [](const kavel_progress &r) {
        return r.phase == KAVEL_PHASE_VERIFY;
    };
    constexpr report_test first_entry = [](const kavel_progress &r) {
        return r.phase == KAVEL_PHASE_UNPACK && r.done == 1;
    };
    constexpr report_test last_entry = [](const kavel_progress &r) {
        return r.phase == KAVEL_PHASE_UNPACK && r.done == r.total;
    };
    struct cancel_case {
        const char *what;
        from source;
        bool installed_before;
        report_test cancel_when;
        phase_log::how by;
        bool archive_after;
    };
    // The last column changes at the lookup. Cancelled during the transfer or the lookup, a
    // downloaded archive is discarded; from the first unpacked entry on it has been through both
    // and stays. An archive that was already kept stays in either case. The cases also mix the two
    // ways to cancel, by the callback's answer and by kavel_cancel.
    const cancel_case k_cases[] = {
        {"first download report", from::download, false, first_download,
         phase_log::how::answer_non_zero, false},
        {"last download report", from::download, false, last_download,
         phase_log::how::call_kavel_cancel, false},
        {"the digest lookup", from::download, false, lookup, phase_log::how::answer_non_zero,
         false},
        {"first unpacked entry", from::download, false, first_entry,
         phase_log::how::answer_non_zero, true},
        {"last unpacked entry", from::kept_archive, false, last_entry,
         phase_log::how::call_kavel_cancel, true},
        {"reinstall, first entry", from::kept_archive, true, first_entry,
         phase_log::how::call_kavel_cancel, true},
        {"reinstall, last entry", from::kept_archive, true, last_entry,
         phase_log::how::answer_non_zero, true},
        {"reinstall, its download", from::download, true, last_download,
         phase_log::how::answer_non_zero, false},
    };
    kavel::test::http_server server;
    serve_package(server);
    for (const auto &c : k_cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(versions_dir());
        kavel::test::make_dirs(versions_dir());
        if (c.installed_before) install_marked();
        // install_marked wrote an archive of its own. It has to go, or the download cases would
        // reuse it and report no transfer; the kept cases write theirs again.
        std::filesystem::remove(archive());
        if (c.source == from::kept_archive) kavel::test::package().write(archive());
        // Taken after the set-up and before the call, so whatever differs later is the cancelled
        // install's doing. With a version installed it includes the marker and the active link.
        auto before = snapshot(root());

        phase_log log;
        log.cancel_when = c.cancel_when;
        log.cancel_by = c.by;
        // Reinstall is requested exactly where a version stands; without it that case would end at
        // once, with no report to cancel at.
        const kavel_install_options options = log.options(c.installed_before);
        EXPECT_EQ(kavel_install_with("3.12.6", &options), -1);
        EXPECT_LAST_ERROR("Installation of 3.12.6 cancelled");
        EXPECT_EQ(kavel_last_error_category(), KAVEL_ERROR_CANCELLED);
        ASSERT_FALSE(log.reports.empty());
        // The log's last report must be the one that cancelled, so a cancel takes effect before
        // another report is made.
        EXPECT_TRUE(c.cancel_when(log.reports.back())) << "a report came after the cancel";

        EXPECT_EQ(exists(archive()), c.archive_after);
        // For a fresh download this entry is missing from the first snapshot, so the archive that
        // may stay is added to what is expected.
        if (c.archive_after)
            before["downloads/python-3.12.6-embed-amd64.zip"] = read_file(archive());
        // The snapshot lists contents too, so a tree left beneath "staging" would still fail the
        // comparison.
        if (exists(root() + "/staging")) before["staging"] = "dir";  // kept, and empty
        EXPECT_EQ(snapshot(root()), before);
        EXPECT_EQ(partial_downloads(), std::vector<std::string>{});
    }
}

// The callback of kavel_install returns nothing and so cannot answer with a cancel; calling
// kavel_cancel from inside it is the way to stop.
TEST_F(install_with, kavel_cancel_stops_kavel_install_too) {
    kavel::test::package().write(archive());
    struct cancel_at_second {
        int reports = 0;
        static void report(void *self, double, double) {
            if (++static_cast<cancel_at_second *>(self)->reports == 2) kavel_cancel();
        }
    } host;
    EXPECT_EQ(kavel_install("3.12.6", &cancel_at_second::report, &host), -1);
    EXPECT_LAST_ERROR("Installation of 3.12.6 cancelled");
    // Exactly 2: the cancel made in the second report prevents a third.
    EXPECT_EQ(host.reports, 2);
    EXPECT_FALSE(exists(version_dir("3.12.6")));
    EXPECT_EQ(staged(), std::vector<std::string>{});
}

// A cancel applies to an install that is running. If it were remembered, this later install would
// stop at its first report instead of making one for each entry.
TEST_F(install_with, a_cancel_made_while_nothing_runs_cancels_nothing_later) {
    kavel::test::package().write(archive());
    kavel_cancel();
    phase_log log;
    const kavel_install_options options = log.options();
    ASSERT_EQ(kavel_install_with("3.12.6", &options), 0) << kavel_last_error();
    expect_package_installed();
    EXPECT_EQ(log.reports.size(), k_package_entries);
}

// The path file of a staged tree is named where the user finds it, beneath
// the version directory, not under "staging".
TEST_F(install_with, a_site_imports_failure_names_the_path_file_beneath_the_version_directory) {
    // A directory stands where the path file belongs, so the archive unpacks without trouble and
    // the step after it fails.
    kavel::test::zip_builder()
        .file("python.exe", "MZ")
        .directory("python312._pth/")
        .write(archive());
    // The result is 0 although an error is recorded: the unpacked version is usable, and the
    // failed site imports are told through the last error alone.
    ASSERT_EQ(kavel_install_with("3.12.6", nullptr), 0) << kavel_last_error();
    EXPECT_LAST_ERROR("Failed to read %s/python312._pth", version_dir("3.12.6").c_str());
    EXPECT_EQ(kavel_last_error_category(), KAVEL_ERROR_FILE_SYSTEM);
    EXPECT_STREQ(kavel_last_error_cause(), "Is a directory");
    // The version was put in place in spite of the error.
    EXPECT_EQ(read_file(version_dir("3.12.6") + "/python.exe"), "MZ");
}

// Where the file system cannot exchange two directories, the former tree
// is renamed aside and the new one into place right after.
TEST_F(install_with, a_reinstall_where_no_exchange_is_possible_renames_twice) {
    install_marked();
    // Runs in a child process because a seccomp filter cannot be taken off again and would affect
    // the tests that follow. The child works on the same root on disk, so the parent can inspect
    // the result.
    kavel::test::forked_child child([&] {
        // Exit codes carry the outcome to the parent: 0 for a successful reinstall, 1 for a failed
        // one, 2 when the filter cannot be set and 3 when it does not refuse the exchange.
        if (!kavel::test::refuse_rename_exchange()) return 2;
        // The exchange is refused here as such a file system refuses it.
        const std::string a = root() + "/a", b = root() + "/b";
        kavel::test::make_dirs(a);
        kavel::test::make_dirs(b);
        // Checked on two empty directories first. If the exchange still worked, the reinstall
        // would succeed by the ordinary route and the test would show nothing.
        const bool refused =
            ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0 &&
            errno == EINVAL;
        ::rmdir(a.c_str());
        ::rmdir(b.c_str());
        if (!refused) return 3;
        kavel_init(root().c_str());
        const kavel_install_options options{sizeof options, nullptr, nullptr, 1, -1};
        const int result = kavel_install_with("3.12.6", &options);
        // The error text exists in the child's memory alone and is sent over before it exits, so
        // that the parent can print it.
        kavel::test::report_to_parent(kavel_last_error());
        return result == 0 ? 0 : 1;
    });
    const auto outcome = child.wait();
    ASSERT_EQ(outcome.how, kavel::test::child_end::exited);
    // Judged before the other codes: a system that forbids the filter skips the test instead of
    // failing it.
    if (outcome.code == 2) GTEST_SKIP() << "no seccomp filter can be set here";
    ASSERT_NE(outcome.code, 3) << "the exchange was not refused";
    ASSERT_EQ(outcome.code, 0) << outcome.report;
    EXPECT_FALSE(marked());
    expect_package_installed();
    EXPECT_TRUE(current_resolves());
    EXPECT_EQ(staged(), std::vector<std::string>{});
}

// Nothing can be staged where the versions directory is on another file
// system: the former tree goes first, and the archive is unpacked in place.
TEST_F(install_with, a_reinstall_on_another_file_system_unpacks_in_place) {
    const kavel::test::dir_on_another_file_system elsewhere(root());
    if (!elsewhere.made()) GTEST_SKIP() << "no second file system at /dev/shm";
    // Must come before install_marked, as rmdir refuses a directory that holds a version.
    ASSERT_EQ(::rmdir(versions_dir().c_str()), 0);
    ASSERT_EQ(::symlink(elsewhere.path().c_str(), versions_dir().c_str()), 0);
    install_marked();

    phase_log log;
    const kavel_install_options options = log.options(true);
    ASSERT_EQ(kavel_install_with("3.12.6", &options), 0) << kavel_last_error();
    EXPECT_FALSE(marked());
    expect_package_installed();
    // One report for each entry, as with a staged install; removing the former tree adds none.
    EXPECT_EQ(log.reports.size(), k_package_entries);
    // The former tree was removed before the new one was written, yet the active link leads to a
    // valid version again, because the new tree stands at the same path.
    EXPECT_TRUE(current_resolves());
    EXPECT_FALSE(exists(root() + "/staging"));
}

// A version directory that is a link: the new tree takes the link's place,
// and the tree the link named is left as it was.
TEST_F(install_with, a_reinstall_over_a_linked_version_directory_leaves_the_linked_tree) {
    kavel::test::package().write(archive());
    const std::string elsewhere = root() + "/elsewhere";
    kavel::test::make_dirs(elsewhere);
    // The link leads to a tree without a marker, so this file and the listing at the end show
    // whether the reinstall wrote into it or emptied it.
    write_file(elsewhere + "/keep.txt", "the user's own tree");
    ASSERT_EQ(::symlink(elsewhere.c_str(), version_dir("3.12.6").c_str()), 0);
    const kavel_install_options options{sizeof options, nullptr, nullptr, 1, -1};
    ASSERT_EQ(kavel_install_with("3.12.6", &options), 0) << kavel_last_error();
    expect_package_installed();
    // No link text: the version directory is now a real directory.
    EXPECT_EQ(kavel::test::link_text(version_dir("3.12.6")), "");
    EXPECT_EQ(entries_of(elsewhere), std::vector<std::string>{"keep.txt"});
    EXPECT_EQ(staged(), std::vector<std::string>{});
}

// A "staging" that is no directory: the install fails, naming the version
// directory, and never unpacks in place.
TEST_F(install_with, a_staging_root_that_cannot_hold_a_tree_fails_without_unpacking_in_place) {
    kavel::test::package().write(archive());
    write_file(root() + "/staging", "in the way");
    struct in_place_watch {
        std::string version_dir;
        bool seen = false;
        static int check(void *self, const kavel_progress *) {
            auto *w = static_cast<in_place_watch *>(self);
            // Once set, it stays set, so a version directory that appears during one report and is
            // gone by the next is still noticed.
            w->seen = w->seen || exists(w->version_dir);
            return 0;
        }
    } watcher{version_dir("3.12.6")};
    const kavel_install_options options{sizeof options, &in_place_watch::check, &watcher, 0, -1};
    EXPECT_EQ(kavel_install_with("3.12.6", &options), -1);
    // The message names the version directory without an entry, as the failure comes before any
    // entry is written.
    EXPECT_LAST_ERROR("Failed to extract: %s", version_dir("3.12.6").c_str());
    EXPECT_STREQ(kavel_last_error_cause(), "Not a directory");
    EXPECT_FALSE(watcher.seen);
    EXPECT_FALSE(exists(version_dir("3.12.6")));
    // The file in the way belongs to the user and must be neither removed nor overwritten to make
    // room.
    EXPECT_EQ(read_file(root() + "/staging"), "in the way");
}

}  // namespace
