// kavel_install checks every archive it downloads against the SHA-256 the
// site publishes, and every kept archive against the digest recorded beside
// it; against a real server on 127.0.0.1 that plays the site's API.
#include "install/archive_digest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/sha256.h"
#include "kavel.h"
#include "support/closed_port.h"
#include "support/fault_child.h"
#include "support/file_tree.h"
#include "support/http_server.h"
#include "support/storage_fixture.h"
#include "support/zip_builder.h"

namespace {

using kavel::test::entries_of;
using kavel::test::exists;
using kavel::test::http_server;
using kavel::test::read_file;
using kavel::test::write_file;

// The mirror has to answer on python.org's own paths. The bundle's address is this one with
// ".sigstore" after it, as the expected request list below spells out.
constexpr const char *k_archive_url_path = "/ftp/python/3.12.6/python-3.12.6-embed-amd64.zip";
// Both lookup paths stand without a query. Answers are registered by path alone, while a recorded
// request's target also carries the query, such as "?release=1234&format=json".
constexpr const char *k_release_path = "/api/v2/downloads/release/";
constexpr const char *k_files_path = "/api/v2/downloads/release_file/";
constexpr const char *k_archive_name = "python-3.12.6-embed-amd64.zip";
constexpr const char *k_wrong_digest =
    "0000000000000000000000000000000000000000000000000000000000000000";

// Expected digests are computed from the served bytes, so the archive's content can change without
// a constant to update. The form this returns is also the form the tests expect in the record.
std::string sha256_of(const std::string &bytes) {
    kavel::sha256_stream hash;
    hash.update(bytes.data(), bytes.size());
    return kavel::sha256_hex(hash.finish());
}

// The release lookup's answer for one release id.
std::string release_answer(const std::string &id) {
    // The id stands only at the end of resource_uri. With "1234" here the file lookup is expected
    // to ask for release=1234, so the id has to be taken from that address.
    return R"([{"name":"Python 3.12.6","slug":"python-3126","resource_uri":"https://www.python.org/api/v2/downloads/release/)" +
           id + R"(/"}])";
}

// The file lookup's answer: an installer, then the embeddable archive.
std::string files_answer(const std::string &sha256_member) {
    // The installer comes first and has a digest of its own, so taking the first entry instead of
    // the one named like the archive would end in a mismatch. The "json" delimiter is needed
    // because the text holds a bracket followed by a quote, which would end a plain raw string.
    // sha256_member is pasted in as raw JSON straight after the url and must bring its own leading
    // comma.
    return R"json([{"name":"Windows installer (64-bit)","url":"https://www.python.org/ftp/python/3.12.6/python-3.12.6-amd64.exe","sha256_sum":"1111111111111111111111111111111111111111111111111111111111111111"},)json"
           R"json({"name":"Windows embeddable package (64-bit)","url":"https://www.python.org/ftp/python/3.12.6/python-3.12.6-embed-amd64.zip")json" +
           sha256_member + "}]";
}

// Each test starts with the archive on the server, nothing kept in the downloads folder and no
// answer set for the lookups. A test adds those with publish or serve_lookups before it installs.
class archive_digest : public kavel::test::storage_fixture {
   protected:
    void SetUp() override {
        storage_fixture::SetUp();
        // A requirement inherited from the shell that runs the tests would turn the installs that
        // are expected to succeed unverified into refusals.
        environment.unset(kavel::k_require_digest_variable);
        // The zip is built at the kept archive's own path just to get its bytes. It has to be
        // removed again below, or the first install would find a kept archive and download
        // nothing.
        kavel::test::zip_builder()
            .file("python.exe", "MZ launcher")
            .file("python312._pth", "python312.zip\n.\n#import site\n")
            .write(archive());
        body = read_file(archive());
        std::remove(archive().c_str());
        server.serve(k_archive_url_path, body);
        server.use_as_python_mirror(environment);
    }
    std::string record() const { return archive() + ".sha256"; }
    // Sets up both steps of the lookup at once: the release answer hands out id 1234, and the file
    // answer lists the archive with the given digest. Serving a path again replaces its earlier
    // answer, which the loops below depend on.
    void publish(const std::string &sha256) {
        server.serve(k_release_path, release_answer("1234"));
        server.serve(k_files_path, files_answer(R"(,"sha256_sum":")" + sha256 + R"(")"));
    }
    // Path and query of the requests so far, in the order they came, so one comparison checks
    // which were made, in what order and how often.
    std::vector<std::string> request_targets() const {
        std::vector<std::string> targets;
        for (const auto &request : server.requests()) targets.push_back(request.target);
        return targets;
    }
    // Leaves a known message in the last error, as an earlier failure would.
    static void leave_an_earlier_error() {
        // An empty version is refused with a message that no lookup failure gives, so a test can
        // tell whether a later install left the last error alone.
        ASSERT_EQ(kavel_install("", nullptr, nullptr), -1);
        ASSERT_STREQ(kavel_last_error(), "Version cannot be empty");
    }
    // Copies the text into detail, so the library has to supply a string even when there is
    // nothing to tell. The tests expect "" in that case.
    static int outcome(std::string &detail) {
        const char *text = nullptr;
        const int result = kavel_archive_verification(&text);
        detail = text;
        return result;
    }

    std::string body;
    http_server server;
};

// The full route of a first install: the archive, its bundle, the release lookup, the file lookup,
// then the record. It is the absence of a bundle that leads on to the two lookups.
TEST_F(archive_digest, a_matching_download_is_kept_with_its_digest_recorded_beside_it) {
    const std::string digest = sha256_of(body);
    publish(digest);

    ASSERT_EQ(kavel_install("3.12.6", nullptr, nullptr), 0) << kavel_last_error();
    EXPECT_EQ(read_file(archive()), body);
    // Digest, two spaces, file name, newline: the layout that sha256sum writes and can check.
    EXPECT_EQ(read_file(record()), digest + "  " + k_archive_name + "\n");
    EXPECT_TRUE(exists(version_dir("3.12.6") + "/python.exe"));
    EXPECT_EQ(request_targets(), (std::vector<std::string>{
                                     k_archive_url_path,
                                     std::string(k_archive_url_path) + ".sigstore",  // none there
                                     "/api/v2/downloads/release/?name=Python%203.12.6&format=json",
                                     "/api/v2/downloads/release_file/?release=1234&format=json",
                                 }));
    for (const auto &request : server.requests())
        EXPECT_EQ(request.user_agent, "quendrel-kavel/1.0");
    std::string detail;
    EXPECT_EQ(outcome(detail), KAVEL_ARCHIVE_VERIFIED);
    EXPECT_EQ(detail, digest);
    // The exact list also shows that no partial or temporary file stays behind in the folder.
    EXPECT_EQ(entries_of(downloads_dir()),
              (std::vector<std::string>{k_archive_name, std::string(k_archive_name) + ".sha256"}));
}

TEST_F(archive_digest, an_upper_case_published_digest_matches_too) {
    std::string digest = sha256_of(body);
    // The cast matters because toupper is undefined for a negative char.
    for (char &c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    publish(digest);
    ASSERT_EQ(kavel_install("3.12.6", nullptr, nullptr), 0) << kavel_last_error();
    // The record holds the computed form of the digest, not the upper-case text that was
    // published, so a record looks the same however the site writes it.
    EXPECT_EQ(read_file(record()), sha256_of(body) + "  " + k_archive_name + "\n");
}

// The download itself succeeds here and the comparison fails. The archive must not stay, since a
// later install would find it as a kept archive without a record and use it.
TEST_F(archive_digest, a_mismatch_keeps_nothing_and_names_both_digests) {
    publish(k_wrong_digest);

    EXPECT_EQ(kavel_install("3.12.6", nullptr, nullptr), -1);
    EXPECT_LAST_ERROR("SHA-256 mismatch for %s: expected %s, got %s", archive().c_str(),
                      k_wrong_digest, sha256_of(body).c_str());
    EXPECT_TRUE(entries_of(downloads_dir()).empty());
    EXPECT_FALSE(exists(version_dir("3.12.6")));
    std::string detail;
    // After a refusal the outcome reads as if nothing had been downloaded, with an empty detail.
    // The two digests are found in the last error alone.
    EXPECT_EQ(outcome(detail), KAVEL_ARCHIVE_NOT_DOWNLOADED);
    EXPECT_EQ(detail, "");
}

// One way for the lookups to yield no digest. The reason is checked in two places: as the
// outcome's detail when the archive is kept unverified, and as the end of the error message when a
// digest is required.
struct unpublished_case {
    const char *name;
    const char *release;  // nullptr: the lookup answers 404
    const char *files;    // nullptr: the lookup answers 500
    const char *reason;
};

// The rows follow the lookup from start to end: the release answer's status, its JSON, its release
// id, then the file list, the matching entry and the digest's form. Rows that stop at the release
// give "[]" for the files, which must not show in the reason. In "no matching record" the name
// xpython-3.12.6-embed-amd64.zip ends with the wanted name yet must not match, so the whole file
// name has to be compared.
const unpublished_case k_unpublished[] = {
    {"release lookup 404", nullptr, "[]", "release lookup failed: HTTP response code: 404"},
    {"release lookup not JSON", "[{\"resource_uri\":", "[]", "release lookup is not JSON"},
    {"release lookup with comments", "[/* */]", "[]", "release lookup is not JSON"},
    {"no release", "[]", "[]", "release lookup names no release of Python 3.12.6"},
    {"release not an object", "[42]", "[]", "release lookup names no release of Python 3.12.6"},
    {"no resource_uri", R"([{"name":"Python 3.12.6"}])", "[]",
     "release lookup names no release of Python 3.12.6"},
    {"resource_uri not a release",
     R"([{"resource_uri":"https://www.python.org/api/v2/downloads/os/1/"}])", "[]",
     "release lookup names no release of Python 3.12.6"},
    {"resource_uri id not decimal",
     R"([{"resource_uri":"https://www.python.org/api/v2/downloads/release/1a/"}])", "[]",
     "release lookup names no release of Python 3.12.6"},
    {"file lookup 500", R"([{"resource_uri":"/api/v2/downloads/release/7/"}])", nullptr,
     "file lookup failed: HTTP response code: 500"},
    {"file lookup not a list", R"([{"resource_uri":"/api/v2/downloads/release/7/"}])", "{}",
     "file lookup is not a list of files"},
    {"no matching record", R"([{"resource_uri":"/api/v2/downloads/release/7/"}])",
     R"([{"url":"https://x/python-3.12.6-amd64.exe","sha256_sum":"ab"},{"url":"https://x/xpython-3.12.6-embed-amd64.zip","sha256_sum":"ab"}])",
     "file lookup lists no python-3.12.6-embed-amd64.zip"},
    {"empty sha256_sum", R"([{"resource_uri":"/api/v2/downloads/release/7/"}])",
     R"([{"url":"https://x/python-3.12.6-embed-amd64.zip","sha256_sum":""}])",
     "no SHA-256 published for python-3.12.6-embed-amd64.zip"},
    {"no sha256_sum", R"([{"resource_uri":"/api/v2/downloads/release/7/"}])",
     R"([{"url":"https://x/python-3.12.6-embed-amd64.zip","sha256_sum":null}])",
     "no SHA-256 published for python-3.12.6-embed-amd64.zip"},
    {"sha256_sum not hexadecimal", R"([{"resource_uri":"/api/v2/downloads/release/7/"}])",
     R"([{"url":"https://x/python-3.12.6-embed-amd64.zip","sha256_sum":"md5:0123"}])",
     "the published SHA-256 of python-3.12.6-embed-amd64.zip is not 64 hexadecimal digits"},
};

// A null answer becomes an error status, 404 for the release and 500 for the files. The words sent
// with it do not matter, as the expected reason names the status.
void serve_lookups(http_server &server, const unpublished_case &c) {
    server.serve(k_release_path, c.release ? c.release : "gone", c.release ? 200 : 404);
    server.serve(k_files_path, c.files ? c.files : "broken", c.files ? 200 : 500);
}

// Without the requirement, a lookup that fails in any of these ways must not fail the install. It
// shows in the outcome and its detail, while the last error stays as the caller had it.
TEST_F(archive_digest, without_a_published_digest_the_archive_is_kept_unverified) {
    for (const auto &c : k_unpublished) {
        SCOPED_TRACE(c.name);
        serve_lookups(server, c);
        // Set before the install so that the check after it can notice a lookup failure that leaks
        // into the last error of a call that succeeded.
        leave_an_earlier_error();

        ASSERT_EQ(kavel_install("3.12.6", nullptr, nullptr), 0);
        EXPECT_STREQ(kavel_last_error(), "Version cannot be empty");  // as the lookup found it
        EXPECT_EQ(read_file(archive()), body);
        EXPECT_FALSE(exists(record()));
        EXPECT_TRUE(exists(version_dir("3.12.6") + "/python.exe"));
        std::string detail;
        EXPECT_EQ(outcome(detail), KAVEL_ARCHIVE_NOT_VERIFIED);
        EXPECT_EQ(detail, c.reason);

        // Uninstalling leaves the kept archive in place. It has to be removed as well, or the next
        // row would reuse it and never reach its own lookup answers.
        ASSERT_EQ(kavel_uninstall("3.12.6"), 0);
        std::remove(archive().c_str());
    }
}

// The same rows as above, now each a refusal. No clean-up is needed between them because a refused
// download leaves neither archive nor version behind.
TEST_F(archive_digest, required_digests_refuse_an_archive_without_one) {
    environment.set(kavel::k_require_digest_variable, "1");
    for (const auto &c : k_unpublished) {
        SCOPED_TRACE(c.name);
        serve_lookups(server, c);

        EXPECT_EQ(kavel_install("3.12.6", nullptr, nullptr), -1);
        EXPECT_LAST_ERROR("No published SHA-256 for %s: %s", archive().c_str(), c.reason);
        EXPECT_TRUE(entries_of(downloads_dir()).empty());
        EXPECT_FALSE(exists(version_dir("3.12.6")));
    }
    // Only "1" asks for it.
    environment.set(kavel::k_require_digest_variable, "yes");
    serve_lookups(server, k_unpublished[0]);
    EXPECT_EQ(kavel_install("3.12.6", nullptr, nullptr), 0) << kavel_last_error();
}

// A good digest is published, so a lookup would have succeeded. The single request shows that the
// install stops at the failed archive and asks for neither bundle nor digest.
TEST_F(archive_digest, a_failed_download_makes_no_lookup) {
    publish(sha256_of(body));
    server.serve(k_archive_url_path, "gone", 404);
    EXPECT_EQ(kavel_install("3.12.6", nullptr, nullptr), -1);
    EXPECT_LAST_ERROR("HTTP response code: %ld", 404L);
    EXPECT_EQ(request_targets(), std::vector<std::string>{k_archive_url_path});
}

// A record is trusted only as far as it fits its archive. If they agree, the install works without
// the network; if either was changed, both are replaced by a fresh, verified download.
TEST_F(archive_digest, a_kept_archive_is_checked_against_its_record_before_reuse) {
    const std::string digest = sha256_of(body);
    publish(digest);
    ASSERT_EQ(kavel_install("3.12.6", nullptr, nullptr), 0) << kavel_last_error();
    ASSERT_EQ(kavel_uninstall("3.12.6"), 0);
    const std::size_t first_requests = server.requests().size();

    // Sound: reused with no request.
    ASSERT_EQ(kavel_install("3.12.6", nullptr, nullptr), 0) << kavel_last_error();
    EXPECT_EQ(server.requests().size(), first_requests);
    std::string detail;
    // Reuse reports "not downloaded", although the archive was checked against its record: the
    // outcome speaks of what this install fetched.
    EXPECT_EQ(outcome(detail), KAVEL_ARCHIVE_NOT_DOWNLOADED);
    ASSERT_EQ(kavel_uninstall("3.12.6"), 0);

    // Damaged: both files go, and the archive comes again, verified, once.
    struct damage_case {
        const char *name;
        const char *archive;  // nullptr: as downloaded
        const char *record;   // nullptr: as written
    };
    // Taken before the loop, which overwrites the record. The downloads must bring back exactly
    // this text.
    const std::string good_record = read_file(record());
    const damage_case k_damage[] = {
        {"archive altered", "PK not the archive", nullptr},
        {"record altered", nullptr, "0000  python-3.12.6-embed-amd64.zip\n"},
        {"record names another file", nullptr, nullptr},
        {"record empty", nullptr, ""},
    };
    for (const auto &c : k_damage) {
        SCOPED_TRACE(c.name);
        write_file(archive(), c.archive ? c.archive : body);
        // This row needs the digest computed at run time, so it is picked by its name, and the
        // text here must stay equal to the row's. The digest is right and only the version in the
        // file name differs, which shows that the name is checked too.
        if (std::string(c.name) == "record names another file")
            write_file(record(), digest + "  python-3.12.7-embed-amd64.zip\n");
        else
            write_file(record(), c.record ? c.record : good_record);
        const std::size_t before = server.requests().size();

        ASSERT_EQ(kavel_install("3.12.6", nullptr, nullptr), 0) << kavel_last_error();
        EXPECT_EQ(read_file(archive()), body);
        EXPECT_EQ(read_file(record()), good_record);
        // Exactly four more requests mean one round of download and verification. More would mean
        // that the damaged pair was tried or fetched repeatedly.
        EXPECT_EQ(server.requests().size(), before + 4);  // archive, bundle, two lookups
        EXPECT_EQ(outcome(detail), KAVEL_ARCHIVE_VERIFIED);
        ASSERT_EQ(kavel_uninstall("3.12.6"), 0);
    }
}

// Any request to the closed port would fail, so success shows that none was needed. No record is
// written either, since nothing was checked that it could vouch for.
TEST_F(archive_digest, a_kept_archive_without_a_record_is_used_as_it_is_offline) {
    write_file(archive(), body);
    kavel::test::use_closed_port_mirror(environment);
    ASSERT_EQ(kavel_install("3.12.6", nullptr, nullptr), 0) << kavel_last_error();
    EXPECT_TRUE(exists(version_dir("3.12.6") + "/python.exe"));
    EXPECT_FALSE(exists(record()));
    EXPECT_TRUE(server.requests().empty());
}

// A record that is a FIFO, or a link to a device that never ends, is no
// record: it is never waited on, and the archive comes again, verified.
TEST_F(archive_digest, a_record_that_is_no_regular_file_is_never_waited_on) {
    publish(sha256_of(body));
    const std::string good_record = sha256_of(body) + "  " + k_archive_name + "\n";
    // The function makes the odd record at the given path. It returns void because ASSERT_EQ
    // leaves its function with a plain return.
    struct record_case {
        const char *what;
        std::function<void(const std::string &)> make;
    };
    const record_case k_records[] = {
        {"FIFO", [](const std::string &path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); }},
        {"link to /dev/zero",
         [](const std::string &path) { ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); }},
    };
    for (const auto &c : k_records) {
        SCOPED_TRACE(c.what);
        write_file(archive(), body);
        // The previous case ends with a regular record in this place, and both mkfifo and symlink
        // fail on a path that exists.
        std::remove(record().c_str());
        c.make(record());
        // Opening a FIFO to read waits for a writer, and /dev/zero has no end, so a faulty install
        // would never return. In a child process that becomes a time-out after 30 seconds instead
        // of a test run that hangs. The child reports its last error, which the parent could not
        // otherwise see.
        kavel::test::forked_child child([&] {
            kavel_init(root().c_str());
            const int result = kavel_install("3.12.6", nullptr, nullptr);
            kavel::test::report_to_parent(kavel_last_error());
            return result == 0 ? 0 : 1;
        });
        const auto outcome = child.wait(std::chrono::seconds(30));
        ASSERT_EQ(outcome.how, kavel::test::child_end::exited) << "the install hung";
        ASSERT_EQ(outcome.code, 0) << outcome.report;
        EXPECT_EQ(read_file(archive()), body);
        EXPECT_EQ(read_file(record()), good_record);
        // The archive was sound all along, so its content cannot tell reuse from download. That
        // the last request is the file lookup does.
        EXPECT_EQ(server.requests().back().path, k_files_path);  // downloaded and verified
        ASSERT_EQ(kavel_uninstall("3.12.6"), 0);
    }
}

// With a digest required, a kept archive without a record is never used
// unchecked: it is looked up, recorded on a match, downloaded again when
// it differs, and refused (kept) when no digest can be had.
TEST_F(archive_digest, a_required_digest_checks_a_kept_archive_that_has_no_record) {
    // Each case runs twice, once asked for through the environment variable and once through the
    // option, and must end the same way.
    enum class asked { by_environment, by_option };
    struct kept_case {
        const char *what;
        const char *kept;       // the kept archive; nullptr: the one the server has
        const char *published;  // nullptr: none
        int result;
        bool downloaded;
    };
    const std::string digest = sha256_of(body);
    // A match needs the lookup alone, a difference costs one download, and no digest means
    // refusal. The second column is what lies in the downloads folder, not what the server sends.
    const kept_case k_cases[] = {
        {"kept archive matches", nullptr, digest.c_str(), 0, false},
        {"kept archive differs", "PK not the archive", digest.c_str(), 0, true},
        {"no digest to be had", nullptr, nullptr, -1, false},
    };
    for (const asked how : {asked::by_environment, asked::by_option}) {
        for (const auto &c : k_cases) {
            SCOPED_TRACE(std::string(c.what) +
                         (how == asked::by_environment ? ", environment" : ", option"));
            const std::string kept = c.kept ? c.kept : body;
            write_file(archive(), kept);
            if (c.published)
                publish(c.published);
            else
                serve_lookups(server, k_unpublished[0]);
            // The server's list grows over the whole test, so only requests from this index on
            // belong to the case.
            const std::size_t requests_before = server.requests().size();
            int result;
            if (how == asked::by_environment) {
                environment.set(kavel::k_require_digest_variable, "1");
                result = kavel_install("3.12.6", nullptr, nullptr);
                // Cleared at once, so that the later passes rest on the option alone.
                environment.unset(kavel::k_require_digest_variable);
            } else {
                // The first member gives the structure's size and the last one asks for a digest:
                // 1 requires it, 0 does not.
                const kavel_install_options options{sizeof options, nullptr, nullptr, 0, 1};
                result = kavel_install_with("3.12.6", &options);
            }
            EXPECT_EQ(result, c.result) << kavel_last_error();
            std::vector<std::string> paths;
            for (std::size_t i = requests_before; i < server.requests().size(); ++i)
                paths.push_back(server.requests()[i].path);
            // The bool is compared as a number: false means no download, true means exactly one.
            EXPECT_EQ(std::count(paths.begin(), paths.end(), k_archive_url_path), c.downloaded);
            // The lookup comes before any download, even where the archive turns out to differ,
            // because the kept bytes may already be the right ones.
            EXPECT_EQ(paths.front(), k_release_path);  // looked up first
            if (c.result == 0) {
                EXPECT_EQ(read_file(archive()), body);
                EXPECT_EQ(read_file(record()), digest + "  " + k_archive_name + "\n");
                EXPECT_TRUE(exists(version_dir("3.12.6") + "/python.exe"));
                ASSERT_EQ(kavel_uninstall("3.12.6"), 0);
            } else {
                EXPECT_LAST_ERROR("No published SHA-256 for %s: %s", archive().c_str(),
                                  k_unpublished[0].reason);
                // Unlike a refused download, a kept archive stays as it was: the lack of a digest
                // says nothing against it, and it can be used once a digest is to be had.
                EXPECT_EQ(read_file(archive()), kept);
                EXPECT_FALSE(exists(record()));
                EXPECT_FALSE(exists(version_dir("3.12.6")));
            }
            // Uninstalling leaves the record, and the next case is about an archive that has none.
            std::remove(record().c_str());
        }
    }
}

// The last member is 0 while the environment says 1, and the option wins. With no requirement
// left, the kept archive is used without a single request.
TEST_F(archive_digest, an_option_that_allows_no_digest_overrides_the_environment) {
    write_file(archive(), body);
    environment.set(kavel::k_require_digest_variable, "1");
    const kavel_install_options options{sizeof options, nullptr, nullptr, 0, 0};
    ASSERT_EQ(kavel_install_with("3.12.6", &options), 0) << kavel_last_error();
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(exists(record()));
}

// The record left over does not fit the archive that is about to be downloaded. With the lookup
// answering 404 no new record replaces it, so it has to be removed, or the second install would
// compare the new archive with a digest that was never its own.
TEST_F(archive_digest, a_record_without_its_archive_is_replaced_by_the_download) {
    write_file(record(), std::string(k_wrong_digest) + "  " + k_archive_name + "\n");
    server.serve(k_release_path, "gone", 404);
    ASSERT_EQ(kavel_install("3.12.6", nullptr, nullptr), 0) << kavel_last_error();
    EXPECT_FALSE(exists(record()));  // it belonged to no archive, and nothing was verified
    ASSERT_EQ(kavel_uninstall("3.12.6"), 0);
    // The kept archive is now used as it is, not refused against the old record.
    ASSERT_EQ(kavel_install("3.12.6", nullptr, nullptr), 0) << kavel_last_error();
}

// The outcome belongs to the latest install. One that finds the version already there still resets
// it, so a host cannot take an earlier result for the present one.
TEST_F(archive_digest, the_outcome_is_forgotten_by_the_next_install_and_by_cleanup) {
    publish(sha256_of(body));
    ASSERT_EQ(kavel_install("3.12.6", nullptr, nullptr), 0) << kavel_last_error();
    std::string detail;
    ASSERT_EQ(outcome(detail), KAVEL_ARCHIVE_VERIFIED);
    // A caller that wants the status alone may pass a null pointer.
    EXPECT_EQ(kavel_archive_verification(nullptr), KAVEL_ARCHIVE_VERIFIED);

    ASSERT_EQ(kavel_install("3.12.6", nullptr, nullptr), 0);  // already installed
    EXPECT_EQ(outcome(detail), KAVEL_ARCHIVE_NOT_DOWNLOADED);
    EXPECT_EQ(detail, "");

    ASSERT_EQ(kavel_uninstall("3.12.6"), 0);
    // With the archive gone the next install has to download, which sets an outcome again for the
    // cleanup to clear.
    std::remove(archive().c_str());
    ASSERT_EQ(kavel_install("3.12.6", nullptr, nullptr), 0);
    ASSERT_EQ(outcome(detail), KAVEL_ARCHIVE_VERIFIED);
    kavel_cleanup();
    EXPECT_EQ(outcome(detail), KAVEL_ARCHIVE_NOT_DOWNLOADED);
    EXPECT_EQ(detail, "");
}

// A host can tell what was established about the archive as soon as it is
// unpacked, before the install returns: the outcome is in place by the
// first unpack report.
TEST_F(archive_digest, the_outcome_is_known_from_the_first_unpack_report) {
    struct seen_at_unpack {
        // A negative value stands for "nothing seen yet", so record keeps the first unpack report
        // and ignores those that follow.
        int outcome = -1;
        std::string detail;
        // Static, so that it can be passed as a plain function pointer. The object comes back
        // through self, the member after the callback in the options. Returning 0 lets the install
        // go on.
        static int record(void *self, const kavel_progress *report) {
            auto *seen = static_cast<seen_at_unpack *>(self);
            if (report->phase == KAVEL_PHASE_UNPACK && seen->outcome < 0) {
                const char *detail = nullptr;
                seen->outcome = kavel_archive_verification(&detail);
                seen->detail = detail;
            }
            return 0;
        }
    };
    for (const bool published : {true, false}) {
        SCOPED_TRACE(published ? "published" : "not published");
        if (published) publish(sha256_of(body));
        seen_at_unpack seen;
        const kavel_install_options options{sizeof options, &seen_at_unpack::record, &seen, 0, 0};
        ASSERT_EQ(kavel_install_with("3.12.6", &options), 0) << kavel_last_error();
        std::string detail;
        EXPECT_EQ(seen.outcome, outcome(detail));
        EXPECT_EQ(seen.outcome, published ? KAVEL_ARCHIVE_VERIFIED : KAVEL_ARCHIVE_NOT_VERIFIED);
        EXPECT_EQ(seen.detail, detail);
        ASSERT_EQ(kavel_uninstall("3.12.6"), 0);
        // Both have to go, or the second pass would reuse the archive and report no download at
        // all. The 404 set below is what makes that pass the unpublished one.
        std::remove(archive().c_str());
        std::remove(record().c_str());
        server.serve(k_release_path, "gone", 404);
    }
}

TEST_F(archive_digest, an_unusable_mirror_fails_before_any_request) {
    // The user part is what makes the address unusable. Host and port are the real server's, so a
    // request sent in spite of it would show in the list.
    const std::string value = "http://user@127.0.0.1:" + std::to_string(server.port());
    environment.set("KAVEL_PYTHON_MIRROR", value);
    EXPECT_EQ(kavel_install("3.12.6", nullptr, nullptr), -1);
    EXPECT_LAST_ERROR("KAVEL_PYTHON_MIRROR is not a usable origin: %s", value.c_str());
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(entries_of(downloads_dir()).empty());
    EXPECT_FALSE(exists(version_dir("3.12.6")));
}

}  // namespace
