/*
 * Drives kavel_install against a root directory the fixture supplies and judges it by what a host
 * can see: the return value, the last error, the progress reports and the tree left on disk. The
 * earlier tests put an archive in the downloads directory first, so that no transfer is needed;
 * the later ones point the mirror at a local HTTP server. Where an install must fail, the tests
 * compare the remaining files as well, and several repeat the call to show that the first failure
 * left nothing that changes the second.
 */
#include "install/install.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/json_text.h"
#include "kavel.h"
#include "support/entry_lock.h"
#include "support/fault_fixture.h"
#include "support/file_tree.h"
#include "support/http_server.h"
#include "support/message_format.h"
#include "support/noisy_bytes.h"
#include "support/other_file_system.h"
#include "support/progress_log.h"
#include "support/storage_fixture.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace {

using kavel::test::exists;
using kavel::test::format;
using kavel::test::http_server;
using kavel::test::k_archive_url_path;
using kavel::test::make_dirs;
using kavel::test::noisy_bytes;
using kavel::test::package;
using kavel::test::read_file;
using kavel::test::tree;
using kavel::test::write_file;
using kavel::test::zip_builder;
using kavel::test::zip_method;

using kavel::test::progress_log;

// Unpacking makes one report per archive entry, so expected report counts are derived from the
// package itself and follow it when its contents change. Signed, since it is subtracted from
// iterators and compared with the signed counters below.
const int k_package_entries = static_cast<int>(kavel::test::package_entries().size());

// The percentages an unpacking of that many entries reports: for 4 entries 25, 50, 75 and 100.
// Callers compare these doubles exactly, so the order of operations matters; multiplying by 100
// before dividing could differ in the last bit.
std::vector<double> unpacking_reports(int entries) {
    std::vector<double> percents;
    // Counts from 1 because a report includes the entry it is made for; the last one is therefore
    // exactly 100. With no entries the list is empty.
    for (int i = 1; i <= entries; ++i)
        percents.push_back(static_cast<double>(i) / static_cast<double>(entries) * 100.0);
    return percents;
}

// Any download these tests do not mean to make fails at once, locally.
class install : public kavel::test::fault_storage {
   protected:
    // Fixed to 3.12.6. Tests that install under another name, such as v3.12.6, build their paths
    // from version_dir themselves.
    std::string installed(const std::string &file) const {
        return version_dir("3.12.6") + "/" + file;
    }

    // Keeps the library's own order, and callers compare whole vectors, so they check the order of
    // the listing as well as its contents.
    static std::vector<std::string> installed_names() {
        std::vector<std::string> names;
        // Malformed JSON or an item without a "version" string throws here, which gtest reports as
        // a failure of the running test.
        for (const auto &item : kavel::json::parse(kavel_list_installed_json()))
            names.push_back(item.at("version").get<std::string>());
        return names;
    }
};

// The name is trimmed and loses one leading v before any path is built, so " v3.12.6 " finds the
// archive kept for 3.12.6.
TEST_F(install, unpacks_a_reused_archive_and_enables_site_imports) {
    package().write(archive());
    progress_log log;
    ASSERT_EQ(kavel_install(" v3.12.6 ", &progress_log::record, &log), 0) << kavel_last_error();
    expect_package_installed();
    EXPECT_EQ(log.percents, unpacking_reports(k_package_entries));  // no download reports
    // Speed belongs to transfers; an unpacking report carries 0.
    EXPECT_EQ(log.speeds, std::vector<double>(k_package_entries, 0.0));
    EXPECT_TRUE(exists(archive()));
    EXPECT_EQ(installed_names(), std::vector<std::string>{"3.12.6"});
}

// Names are judged after normalising, and the messages show it: " v3.12.6/Lib " is refused as
// 3.12.6/Lib, while "v" and blank text come down to nothing and count as empty.
TEST_F(install, refuses_names_that_name_no_version_directory) {
    struct name_case {
        const char *name;
        const char *message;
    };
    constexpr name_case k_names[] = {
        {nullptr, "Version cannot be empty"},
        {"", "Version cannot be empty"},
        {"v", "Version cannot be empty"},
        {" \t\n", "Version cannot be empty"},
        {"..", "Invalid version name: .."},
        {".", "Invalid version name: ."},
        {"a/b", "Invalid version name: a/b"},
        {" v3.12.6/Lib ", "Invalid version name: 3.12.6/Lib"},
        {"3.12\\6", "Invalid version name: 3.12\\6"},
    };
    // An archive waiting under the name ".." gives a check made too late something to unpack,
    // which the tree comparison at the end would reveal.
    write_file(archive(".."), "not used");
    for (const auto &c : k_names) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        progress_log log;
        EXPECT_EQ(kavel_install(c.name, &progress_log::record, &log), -1);
        EXPECT_LAST_ERROR("%s", c.message);
        EXPECT_TRUE(log.percents.empty());
    }
    // Exactly the fixture's two directories and the planted archive: a refused name must not even
    // create "staging".
    EXPECT_EQ(tree(root()), (std::set<std::string>{"versions", "downloads",
                                                   "downloads/python-..-embed-amd64.zip"}));
}

TEST_F(install, leaves_an_installed_version_alone_but_enables_site_imports) {
    // An existing directory is enough for a version to count as installed; nothing has been
    // unpacked into it.
    install_dir("3.12.6");
    write_file(installed("python312._pth"), "python312.zip\n#import site\n");
    progress_log log;
    ASSERT_EQ(kavel_install("3.12.6", &progress_log::record, &log), 0) << kavel_last_error();
    EXPECT_TRUE(log.percents.empty());
    EXPECT_FALSE(exists(archive()));  // the unreachable mirror was not even tried
    // Uncommenting rewrites the file without its final newline, so the expected text ends at
    // "site".
    EXPECT_EQ(read_file(installed("python312._pth")), "python312.zip\nimport site");
    EXPECT_TRUE(std::filesystem::is_directory(installed("Scripts")));
}

// An archive that cannot be opened is left for the user to inspect or delete. The second attempt
// finds the same file, and so must give the same message instead of turning to the mirror.
TEST_F(install, keeps_an_archive_file_it_cannot_open_and_removes_the_version_directory) {
    struct bad_case {
        const char *what;
        const char *bytes;
    };
    constexpr bad_case k_cases[] = {{"empty file", ""}, {"error page", "<h1>Not Found</h1>"}};
    for (const auto &c : k_cases) {
        SCOPED_TRACE(c.what);
        write_file(archive(), c.bytes);
        for (int attempt = 0; attempt < 2; ++attempt) {  // reused, failing alike
            EXPECT_EQ(kavel_install("3.12.6", nullptr, nullptr), -1);
            EXPECT_LAST_ERROR("miniz failed to open zip archive: %s", archive().c_str());
            EXPECT_FALSE(exists(version_dir("3.12.6")));
            // Compared byte for byte, since a file that merely exists could have been truncated or
            // replaced by a new download.
            EXPECT_EQ(read_file(archive()), c.bytes);
        }
    }
}

// A zip without entries still opens, so this is a success and not the failure above. No entry
// means no report, and the two items expected come from enabling site imports.
TEST_F(install, installs_an_archive_without_entries_as_bare_site_imports) {
    zip_builder().write(archive());
    progress_log log;
    ASSERT_EQ(kavel_install("3.12.6", &progress_log::record, &log), 0) << kavel_last_error();
    EXPECT_TRUE(log.percents.empty());
    EXPECT_EQ(tree(version_dir("3.12.6")), (std::set<std::string>{"Scripts", "python312._pth"}));
    // A path file that did not exist is created with a final newline, unlike one that is
    // rewritten, which loses it.
    EXPECT_EQ(read_file(installed("python312._pth")), "import site\n");
}

// In both cases LICENSE.txt precedes the entry that fails, so something has already been unpacked
// by then and the cleanup has real work to do.
TEST_F(install, a_failed_extraction_leaves_no_version_so_the_next_call_tries_again) {
    struct failure_case {
        const char *what;
        zip_builder archive;
        const char *failed_entry;
    };
    // Stored without compression, this text stands literally in the zip's bytes, where the loop
    // below can find and alter it.
    const std::string crc_checked = "print('stored, so only the CRC tells')";
    const failure_case k_cases[] = {
        {"bad CRC",
         zip_builder()
             .file("LICENSE.txt", "license")
             .file("Lib/hello.py", crc_checked, zip_method::stored),
         "Lib/hello.py"},
        {"directory in the way",
         zip_builder()
             .file("LICENSE.txt", "license")
             .directory("python.exe")
             .file("python.exe", "x"),
         "python.exe"},
    };
    const std::string archive_entry = "downloads/python-3.12.6-embed-amd64.zip";
    for (const auto &c : k_cases) {
        SCOPED_TRACE(c.what);
        c.archive.write(archive());
        std::string bytes = read_file(archive());
        // Changing p to P keeps every length and offset valid, so the archive still opens and the
        // mismatch shows up at the CRC check. The other case does not contain the text: find gives
        // npos and its archive stays as built.
        if (const std::size_t at = bytes.find(crc_checked); at != std::string::npos) {
            bytes[at] = 'P';
            write_file(archive(), bytes);
        }

        // The message names the entry where the tree was to stand.
        for (int attempt = 0; attempt < 2; ++attempt) {
            EXPECT_EQ(kavel_install("3.12.6", nullptr, nullptr), -1);
            EXPECT_LAST_ERROR("Failed to extract: %s/%s", version_dir("3.12.6").c_str(),
                              c.failed_entry);
            EXPECT_FALSE(exists(version_dir("3.12.6")));
            // The staging directory itself may remain, but empty; a leftover tree would add names
            // to this set. The archive stays too, which is what the second attempt reads.
            EXPECT_EQ(tree(root()),
                      (std::set<std::string>{"downloads", archive_entry, "staging", "versions"}));
        }
        EXPECT_EQ(installed_names(), std::vector<std::string>{});
    }
}

TEST_F(install, an_entry_whose_path_would_be_cut_fails_instead_of_landing_under_a_shorter_name) {
    // 2047 bytes fit the destination path; one more does not.
    const std::size_t room = 2047 - version_dir("3.12.6").size() - 1;
    // Builds a relative path of exactly the given length from 99-byte directory names, which keeps
    // each component within the usual 255-byte limit. For 250 bytes it makes two directories (200
    // bytes with their slashes) and a file name of 50. The loop stops with 1 to 100 bytes left, so
    // the file name is never empty.
    const auto name_of = [](std::size_t length) {
        std::string name;
        while (name.size() + 100 < length) name += std::string(99, 'd') + "/";
        return name + std::string(length - name.size(), 'f');
    };
    // The version directory, the slash and this name together come to 2047 bytes.
    const std::string fits = name_of(room);
    const std::string too_long = name_of(room + 1);

    zip_builder().file(fits, "fits").write(archive());
    ASSERT_EQ(kavel_install("3.12.6", nullptr, nullptr), 0) << kavel_last_error();
    EXPECT_EQ(read_file(installed(fits)), "fits");
    // Without this the second install would find the version in place and succeed without opening
    // the new archive.
    ASSERT_EQ(kavel_uninstall("3.12.6"), 0) << kavel_last_error();

    // python.exe comes first, so a tree is already partly unpacked when the long name fails.
    zip_builder().file("python.exe", "MZ").file(too_long, "cut").write(archive());
    EXPECT_EQ(kavel_install("3.12.6", nullptr, nullptr), -1);
    // The path as cut to its bound, then the message to the last error's.
    const std::string cut = (version_dir("3.12.6") + "/" + too_long).substr(0, 2047);
    // Two cuts in a row: the path is cut to 2047 bytes, then "Failed to extract: " adds 19 in
    // front, and the 2066 bytes are cut to 2047 again.
    EXPECT_EQ(std::string(kavel_last_error()), ("Failed to extract: " + cut).substr(0, 2047));
    EXPECT_FALSE(exists(version_dir("3.12.6")));
}

TEST_F(install, enables_site_imports_in_the_directory_it_unpacked) {
    // "vv3.12.6" names the directory "v3.12.6"; normalising that again would
    // give 3.12.6, where another version may stand.
    install_dir("3.12.6");
    // The archive is named for the directory, v3.12.6, so it is found only if the name was
    // normalised exactly once.
    zip_builder().file("python312._pth", "python312.zip\n#import site\n").write(archive("v3.12.6"));
    ASSERT_EQ(kavel_install("vv3.12.6", nullptr, nullptr), 0) << kavel_last_error();
    EXPECT_EQ(read_file(version_dir("v3.12.6") + "/python312._pth"), "python312.zip\nimport site");
    EXPECT_TRUE(exists(version_dir("v3.12.6") + "/Scripts"));
    // Still empty: a path file or "Scripts" here would mean that the second step worked on the
    // wrong directory.
    EXPECT_EQ(tree(version_dir("3.12.6")), std::set<std::string>{});

    // And again once it is installed.
    write_file(version_dir("v3.12.6") + "/python312._pth", "#import site\n");
    // The version now exists, so this call skips unpacking and enables site imports by the other
    // route, which must use the same directory name.
    ASSERT_EQ(kavel_install("vv3.12.6", nullptr, nullptr), 0) << kavel_last_error();
    EXPECT_EQ(read_file(version_dir("v3.12.6") + "/python312._pth"), "import site");
    EXPECT_EQ(tree(version_dir("3.12.6")), std::set<std::string>{});
}

// Whatever pid a staged tree's name holds (processes of another PID
// namespace have their own), it is abandoned exactly when no process holds
// its lock.
TEST_F(install, removes_what_no_process_holds_staged_and_keeps_what_one_holds) {
    const std::string staging = root() + "/staging";
    // This process is alive, so a tree named with its pid would survive if liveness of the pid
    // were the test. It holds no lock on it and must go.
    const std::string own = std::to_string(::getpid());
    struct staged_case {
        std::string name;
        int lock;  // 0: none, else held by this test as a staging install holds it
        bool removed;
    };
    // The last two names do not have the form of a staged tree: one lacks ".part-", the other ends
    // in a letter where a number belongs. They stay although nobody locks them.
    const staged_case cases[] = {
        {"3.12.6.part-99999999-0", 0, true},
        {"3.11.9.part-" + own + "-7", 0, true},
        {"3.12.6.part-1-0", 0, true},  // init runs, but holds nothing
        {"3.12.6.part-1-1", LOCK_EX, false},
        {"3.12.6.part-1-2", LOCK_SH, false},
        {"notes", 0, false},
        {"3.12.6.part-99999999-x", 0, false},
    };
    // Declared outside the loop so that the locks are still held while the install sweeps the
    // staging directory. Released earlier, those trees would count as abandoned.
    std::vector<std::unique_ptr<kavel::test::held_lock>> locks;
    for (const staged_case &c : cases) {
        make_dirs(staging + "/" + c.name + "/Lib");
        write_file(staging + "/" + c.name + "/Lib/os.py", "partial");
        if (c.lock)
            locks.push_back(
                std::make_unique<kavel::test::held_lock>(staging + "/" + c.name, c.lock));
    }
    // The name matches an abandoned tree and carries no lock, yet it is a link. Both the link and
    // what it names must survive the sweep.
    const std::string linked = staging + "/3.10.0.part-99999999-0";
    make_dirs(root() + "/outside");
    write_file(root() + "/outside/keep.txt", "keep");
    ASSERT_EQ(::symlink((root() + "/outside").c_str(), linked.c_str()), 0);

    package().write(archive());
    ASSERT_EQ(kavel_install("3.12.6", nullptr, nullptr), 0) << kavel_last_error();
    expect_package_installed();
    for (const staged_case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(exists(staging + "/" + c.name), !c.removed);
        if (!c.removed) {
            EXPECT_EQ(read_file(staging + "/" + c.name + "/Lib/os.py"), "partial");
        }
    }
    EXPECT_EQ(kavel::test::link_text(linked), root() + "/outside");
    EXPECT_EQ(read_file(root() + "/outside/keep.txt"), "keep");
    EXPECT_EQ(installed_names(), std::vector<std::string>{"3.12.6"});
}

// No rename can carry a staged tree onto another file system: there the
// archive is unpacked in place, and a failed entry leaves what was written.
TEST_F(install, unpacks_in_place_where_the_versions_directory_is_on_another_file_system) {
    const kavel::test::dir_on_another_file_system elsewhere(root());
    if (!elsewhere.made()) GTEST_SKIP() << "no second file system at /dev/shm";
    // rmdir succeeds only on an empty directory, so the swap for a link has to happen before
    // anything is installed.
    ASSERT_EQ(::rmdir(versions_dir().c_str()), 0);
    ASSERT_EQ(::symlink(elsewhere.path().c_str(), versions_dir().c_str()), 0);

    package().write(archive());
    progress_log log;
    ASSERT_EQ(kavel_install("3.12.6", &progress_log::record, &log), 0) << kavel_last_error();
    expect_package_installed();
    EXPECT_EQ(log.percents, unpacking_reports(k_package_entries));
    // A staging directory made and then found unusable must not be left behind.
    EXPECT_FALSE(exists(root() + "/staging"));

    // The file "Lib" collides with the directory made just before it, which makes the third entry
    // fail after LICENSE.txt was written.
    zip_builder()
        .file("LICENSE.txt", "license")
        .directory("Lib")
        .file("Lib", "x")
        .write(archive("3.11.9"));
    EXPECT_EQ(kavel_install("3.11.9", nullptr, nullptr), -1);
    EXPECT_LAST_ERROR("Failed to extract: %s/Lib", version_dir("3.11.9").c_str());
    // The opposite of a staged failure, where the version directory does not exist afterwards.
    EXPECT_EQ(read_file(version_dir("3.11.9") + "/LICENSE.txt"), "license");
}

// Shows how entry names are mapped. Backslashes count as separators, and leading slashes and ".."
// parts are dropped, so "../../../current" becomes versions/3.12.6/current. A ".." after a real
// component, as in "Lib/../../evil.txt", causes the entry to be skipped. The install as a whole
// still succeeds.
TEST_F(install, lands_nothing_outside_the_version_directory_from_a_hostile_archive) {
    zip_builder()
        .file("..\\..\\evil.txt", "a")
        .file("../evil.txt", "b")
        .file("/abs", "c")
        .file("Lib/../../evil.txt", "skipped")
        .file("Lib/..", "skipped")
        .file("../../../current", "not a link")
        .directory("../../../downloads/evil/")
        .symlink("python.exe", "/etc/passwd")
        .file("Lib\\site-packages\\x.pth", "pth")
        .write(archive());
    ASSERT_EQ(kavel_install("3.12.6", nullptr, nullptr), 0) << kavel_last_error();
    const std::set<std::string> expected = {
        "versions",
        "downloads",
        "staging",
        "downloads/python-3.12.6-embed-amd64.zip",
        "versions/3.12.6",
        "versions/3.12.6/evil.txt",
        "versions/3.12.6/abs",
        "versions/3.12.6/current",
        "versions/3.12.6/downloads",
        "versions/3.12.6/downloads/evil",
        "versions/3.12.6/python.exe",
        "versions/3.12.6/Lib",
        "versions/3.12.6/Lib/site-packages",
        "versions/3.12.6/Lib/site-packages/x.pth",
        "versions/3.12.6/Scripts",
        "versions/3.12.6/python312._pth",
    };
    EXPECT_EQ(tree(root()), expected);
    // "..\\..\\evil.txt" and "../evil.txt" both come down to evil.txt, and the second overwrites
    // the first.
    EXPECT_EQ(read_file(installed("evil.txt")), "b");  // the later of the two entries
    // A link entry is unpacked as a plain file whose content is the link's target text.
    EXPECT_EQ(read_file(installed("python.exe")), "/etc/passwd");
    // symlink_status does not follow links, so a real link to an existing file would fail this
    // check instead of passing as its target.
    EXPECT_TRUE(
        std::filesystem::is_regular_file(std::filesystem::symlink_status(installed("python.exe"))));
}

// ---- through a local HTTP server -------------------------------------------

TEST_F(install, downloads_the_archive_then_unpacks_it) {
    http_server server;
    std::string body;
    {
        package().write(archive());
        body = read_file(archive());
        // The archive was written just to obtain its bytes; left in place, it would be reused and
        // no request would reach the server.
        std::filesystem::remove(archive());
    }
    server.serve(k_archive_url_path, body);
    server.use_as_python_mirror(environment);

    progress_log log;
    ASSERT_EQ(kavel_install("v3.12.6", &progress_log::record, &log), 0) << kavel_last_error();
    expect_package_installed();
    // The archive, then its Sigstore bundle and the digest lookup, which
    // this server cannot answer.
    ASSERT_EQ(server.requests().size(), 3u);
    EXPECT_EQ(server.requests()[0].path, k_archive_url_path);
    EXPECT_EQ(server.requests()[1].path, std::string(k_archive_url_path) + ".sigstore");
    EXPECT_EQ(server.requests()[2].path, "/api/v2/downloads/release/");
    EXPECT_EQ(read_file(archive()), body);  // kept for later installs

    // The download's reports come first; then one per entry, speed 0.
    ASSERT_GT(log.percents.size(), static_cast<std::size_t>(k_package_entries));
    const auto unpacking = log.percents.end() - k_package_entries;
    EXPECT_EQ(std::vector<double>(unpacking, log.percents.end()),
              unpacking_reports(k_package_entries));
    // Stops where unpacking begins, since the percentage starts again from the bottom there.
    EXPECT_TRUE(std::is_sorted(log.percents.begin(), unpacking));
    EXPECT_EQ(installed_names(), std::vector<std::string>{"3.12.6"});
}

// What a host's callback may do: ask the library, and change other versions,
// during the download and between unpacked entries.
struct reentrant_host {
    std::string project;
    std::string venv_dir;
    // Filled during the install and checked after it, so a failed call does not interrupt the
    // callback and the final comparison lists each of them.
    std::vector<std::string> unexpected;  // calls that did not answer as outside
    int reports = 0;

    // The library takes a plain function and a pointer, so this turns the pointer back into the
    // object.
    static void report(void *self, double, double speed) {
        static_cast<reentrant_host *>(self)->call_back(speed);
    }

    void expect(bool answered, const std::string &what) {
        if (!answered) unexpected.push_back(what + ": " + kavel_last_error());
    }

    void call_back(double) {
        ++reports;
        // Copied into a string, because the calls below may change the text behind the pointer the
        // library returns.
        const std::string error_before = kavel_last_error();
        expect(kavel_semver_compare("3.12", "3.9") > 0, "semver_compare");
        expect(kavel_detect_version_from_dir(project.c_str()) == std::string("3.11"), "detect");
        expect(kavel_ensure_user_path() == 0, "ensure_user_path");
        // Alternates by report, so that each kavel_use really switches the active version: odd
        // reports choose 3.11.9, even ones 3.9.1.
        const char *active = reports % 2 ? "3.11.9" : "3.9.1";
        expect(kavel_use(active) == 0 && kavel_get_current_version() == std::string(active), "use");
        expect(kavel_enable_pip("3.11.9") == 0, "enable_pip");
        const kavel::json listed = kavel::json::parse(kavel_list_installed_json(), nullptr, false);
        expect(listed.is_array() && !listed.empty(), "list_installed_json");
        // Once only: after the first report 3.10.1 is gone, and a second uninstall could not
        // answer as the first did.
        if (reports == 1) {
            expect(kavel_uninstall("3.10.1") == 0, "uninstall");
            expect(kavel_create_venv("3.11.9", venv_dir.c_str()) == 0, "create_venv");
        }
        // Calls that succeed must leave the last error as it was, even inside a running install.
        expect(kavel_last_error() == error_before, "last error kept");
    }
};

TEST_F(install, the_callback_may_call_back_into_the_library) {
    http_server server;
    package().write(archive());
    server.serve(k_archive_url_path, read_file(archive()));
    std::filesystem::remove(archive());
    server.use_as_python_mirror(environment);
    for (const char *version : {"3.11.9", "3.10.1", "3.9.1"}) install_dir(version);
    write_file(version_dir("3.11.9") + "/python311._pth", "python311.zip\n#import site\n");
    reentrant_host host;
    host.project = root() + "/project";
    host.venv_dir = root() + "/env";
    make_dirs(host.project);
    write_file(host.project + "/.python-version", "3.11\n");

    ASSERT_EQ(kavel_install("3.12.6", &reentrant_host::report, &host), 0) << kavel_last_error();

    EXPECT_EQ(host.unexpected, std::vector<std::string>{});
    EXPECT_GT(host.reports, k_package_entries);  // during the download too
    expect_package_installed();
    // 3.10.1 is absent because the callback uninstalled it; the others appear with the newest
    // first.
    EXPECT_EQ(installed_names(), (std::vector<std::string>{"3.12.6", "3.11.9", "3.9.1"}));
    EXPECT_EQ(read_file(version_dir("3.11.9") + "/python311._pth"), "python311.zip\nimport site");
    EXPECT_TRUE(exists(host.venv_dir + "/pyvenv.cfg"));
    // The parity of the last report tells which version was chosen last: after 7 reports it is
    // 3.11.9, after 8 it is 3.9.1. The install itself must not alter that choice.
    EXPECT_EQ(std::string(kavel_get_current_version()), host.reports % 2 ? "3.11.9" : "3.9.1");
}

TEST_F(install, a_failed_download_leaves_neither_archive_nor_version_directory) {
    http_server server;
    server.use_as_python_mirror(environment);  // no handler: 404
    EXPECT_EQ(kavel_install("3.12.6", nullptr, nullptr), -1);
    EXPECT_LAST_ERROR("HTTP response code: %ld", 404L);
    // Not even "staging" exists, as the failure comes before there is anything to unpack.
    EXPECT_EQ(tree(root()), (std::set<std::string>{"versions", "downloads"}));
}

// The server declares the whole archive's length, sends half of it, and then
// cuts the connection. A process killed during the transfer is the
// reliability tests' case (kill_test.cpp).
class half_transfer {
   public:
    explicit half_transfer(std::string body) : body_(std::move(body)) {}

    // The handler keeps a pointer to this object and reads body_ during the transfer, so the
    // object has to live as long as requests for the path can arrive.
    void attach(http_server &server) {
        server.on(k_archive_url_path, [this](const httplib::Request &, httplib::Response &res) {
            res.set_content_provider(
                body_.size(), "application/zip",
                [this](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
                    // With a body of 1000 bytes, the provider sends at most 500; asked again at
                    // offset 500 it returns false. The client was promised 1000 and sees the
                    // transfer break off.
                    const std::size_t half = body_.size() / 2;
                    if (offset >= half) return false;  // httplib drops the connection
                    sink.write(body_.data() + offset, std::min(length, half - offset));
                    return true;
                });
        });
    }

   private:
    std::string body_;
};

TEST_F(install, a_transfer_cut_half_way_leaves_nothing_a_later_install_trusts) {
    const std::string body = kavel::test::package_zip();
    http_server server;
    server.use_as_python_mirror(environment);
    half_transfer cut(body);
    cut.attach(server);

    EXPECT_EQ(kavel_install("3.12.6", nullptr, nullptr), -1);
    // rfind with position 0 tests for a prefix. What follows is curl's own wording, which is not
    // compared.
    EXPECT_EQ(std::string(kavel_last_error()).rfind("curl failed: ", 0), 0u) << kavel_last_error();
    EXPECT_EQ(tree(root()), (std::set<std::string>{"versions", "downloads"}));

    server.serve(k_archive_url_path, body);
    // Success here depends on the first call having left no half archive, which would be reused in
    // place of the full body now served.
    ASSERT_EQ(kavel_install("3.12.6", nullptr, nullptr), 0) << kavel_last_error();
    expect_package_installed();
}

}  // namespace
