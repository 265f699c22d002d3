// kavel install [VERSION]: from the downloads directory, from a mirror,
// resolving prefixes and the project's version, and its failures.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include "cli/support/cli_fixture.h"
#include "support/file_tree.h"
#include "support/http_server.h"
#include "support/message_format.h"
#include "support/zip_builder.h"

namespace kavel::test {
namespace {

// Drives the install command from end to end and checks its exit code, its two output streams and
// what it leaves on disk. Many tests first put an archive in the downloads directory or register
// it on a local server, then run the command through a fixture helper that names that server as
// the Python mirror. Paths that were not registered answer 404, and several tests rely on this for
// a failed download, a failed lookup or a fall back to the built-in catalogue. The server's
// request log shows when the network was left alone. Messages are often compared whole, so a
// change of wording in the command must be made here too.
std::string archive_url_path(const std::string &version) {
    return "/ftp/python/" + version + "/python-" + version + "-embed-amd64.zip";
}

class cli_install : public cli_fixture {
   protected:
    // Runs with the test's server as the Python mirror.
    cli_result install(std::vector<std::string> args) {
        cli_env run_env = env();
        run_env.vars["KAVEL_PYTHON_MIRROR"] = server.origin();
        // The subcommand goes in front, so install({"-q", "3.12.6"}) runs "kavel install -q
        // 3.12.6" and install({}) runs a bare "kavel install". The list is taken by value, so the
        // caller's own stays as it was.
        args.insert(args.begin(), "install");
        return kavel(args, run_env);
    }
    // The checks don't stop at the first failure, so one run names each missing file. The name
    // python312._pth is fixed: even the test that installs 3.1.5 serves the same archive bytes and
    // so finds this file. Its text is compared exactly, with no newline at the end.
    void expect_installed(const std::string &version) const {
        for (const std::string &file : archive_files())
            EXPECT_TRUE(exists(version_dir(version) + "/" + file)) << file;
        EXPECT_EQ(read_file(version_dir(version) + "/python312._pth"),
                  "python312.zip\n.\nimport site");
    }

    // GoogleTest builds a new fixture for each test, so the served paths and the request log start
    // afresh and no test sees another's requests.
    http_server server;
};

TEST_F(cli_install, unpacks_an_archive_already_in_downloads_without_the_network) {
    put_archive("3.12.6");
    cli_result result = install({"3.12.6"});
    EXPECT_EQ(result.exit_code, 0);
    // Standard output carries only the result line; progress and the hint about the next step go
    // to standard error.
    EXPECT_EQ(result.out, installed_line("3.12.6", version_dir("3.12.6")));
    EXPECT_EQ(result.err, "Using the downloaded archive " + archive_path("3.12.6") + "\n" +
                              "Unpacking 3.12.6 into " + version_dir("3.12.6") + "\n" +
                              "Make it the active version with: " + kavel_line("use 3.12.6") +
                              "\n");
    expect_installed("3.12.6");
    // An archive that is already there causes no digest lookup either, whereas the download in the
    // next test makes three requests.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(cli_install, downloads_from_the_mirror_and_keeps_the_archive) {
    // Only the archive itself is served, so the requests for the bundle and the release list both
    // get a 404. The install still succeeds and says "Not verified": a missing check is reported,
    // but is not an error.
    server.serve(archive_url_path("3.12.6"), archive_bytes());
    cli_result result = install({"3.12.6"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, installed_line("3.12.6", version_dir("3.12.6")));
    // What the check found comes as it is found, before the unpacking.
    EXPECT_EQ(result.err,
              "Downloading 3.12.6\nNot verified: release lookup failed: HTTP response "
              "code: 404\nUnpacking 3.12.6 into " +
                  version_dir("3.12.6") +
                  "\nMake it the active version with: " + kavel_line("use 3.12.6") + "\n");
    expect_installed("3.12.6");
    EXPECT_EQ(read_file(archive_path("3.12.6")), archive_bytes());
    // The archive, its Sigstore bundle (none here), then the digest lookup.
    ASSERT_EQ(server.requests().size(), 3u);
    EXPECT_EQ(server.requests()[0].path, archive_url_path("3.12.6"));
    EXPECT_EQ(server.requests()[1].path, archive_url_path("3.12.6") + ".sigstore");
    EXPECT_EQ(server.requests()[2].path, "/api/v2/downloads/release/");
}

TEST_F(cli_install, a_prefix_resolves_to_the_newest_release_of_the_built_in_catalogue) {
    // The release index is not served, so the built-in table answers.
    server.serve(archive_url_path("3.12.6"), archive_bytes());
    // The leading v is accepted, and the message repeats the text as it was typed. The expected
    // 3.12.6 depends on the built-in table: should a newer 3.12 release be added there, the served
    // path and the checks below must change with it.
    cli_result result = install({"v3.12"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_TRUE(result.err.starts_with("Resolved v3.12 to 3.12.6\n")) << result.err;
    expect_installed("3.12.6");
}

TEST_F(cli_install, a_prefix_matches_whole_components_of_the_release_index) {
    // As plain text, "3.1" is also the start of 3.12.7, the highest version listed, so a match on
    // characters would pick that one. By components 3.1.4, 3.1.5 and 3.1.6 remain; 3.1.6 is a
    // pre-release and is passed over, which leaves 3.1.5 as the newest.
    server.serve("/api/v2/downloads/release/",
                 R"([{"name":"Python 3.12.7","release_date":"2024-10-01","pre_release":false},)"
                 R"({"name":"Python 3.1.5","release_date":"2012-05-15","pre_release":false},)"
                 R"({"name":"Python 3.1.4","release_date":"2011-06-11","pre_release":false},)"
                 R"({"name":"Python 3.1.6","release_date":"2012-06-01","pre_release":true}])");
    server.serve(archive_url_path("3.1.5"), archive_bytes());
    cli_result result = install({"3.1"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_TRUE(result.err.starts_with("Resolved 3.1 to 3.1.5\n")) << result.err;
    expect_installed("3.1.5");
    EXPECT_FALSE(exists(version_dir("3.12.7")));
}

TEST_F(cli_install, without_a_version_installs_what_the_project_asks_for) {
    write_file(project() + "/.python-version", "3.11\n");
    // The server has no release index here either, so 3.11 is resolved from the built-in table.
    // Parts have to be compared as numbers: as text, 3.11.10 would sort below 3.11.9.
    put_archive("3.11.10");
    cli_result result = install({});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_TRUE(result.err.starts_with("The project asks for 3.11 from " + project() +
                                       "/.python-version\nResolved 3.11 to 3.11.10\n"))
        << result.err;
    EXPECT_EQ(result.out, installed_line("3.11.10", version_dir("3.11.10")));
}

TEST_F(cli_install, without_a_version_and_no_project_file_exits_1) {
    // The search climbs through the parent directories, so this result also needs every directory
    // above the test's project to be free of such files.
    cli_result result = install({});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "kavel install: no version given, and no .python-version, pyproject.toml or "
              "Pipfile here or in a parent directory names one\n");
}

TEST_F(cli_install, without_a_version_refuses_a_project_wildcard) {
    // In a Pipfile '*' is a valid value that accepts any Python, but it gives the install no
    // version to resolve. The message names the file first, so the user can see where the '*' came
    // from.
    write_file(project() + "/Pipfile", "[requires]\npython_version = '*'\n");
    cli_result result = install({});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "The project asks for * from " + project() +
                              "/Pipfile\nkavel install: the project asks for '*', which is not a "
                              "version; give VERSION\n");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(cli_install, an_installed_version_is_left_as_it_is) {
    fake_install("3.12.6");
    make_active("3.12.6");
    // No archive is put in downloads or served, so an attempt to install again would fail and show
    // up here. Asking for a version that is already there counts as success, with the notice on
    // standard output.
    cli_result result = install({"3.12.6"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "Python 3.12.6 is already installed at " + version_dir("3.12.6") + "\n");
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(cli_install, a_failed_download_exits_1_and_leaves_nothing) {
    cli_result result = install({"3.12.6"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "Downloading 3.12.6\nkavel install: download failed: the server answered with HTTP "
              "status 404\nNo archive of 3.12.6 on the server; the releases are listed by: " +
                  kavel_line("list --remote") + "\n");
    EXPECT_FALSE(exists(version_dir("3.12.6")));
    // An archive left behind would matter to the next run, which takes whatever stands at this
    // path as already downloaded.
    EXPECT_FALSE(exists(archive_path("3.12.6")));
}

TEST_F(cli_install, an_archive_that_is_not_a_zip_exits_1) {
    make_dirs(root() + "/downloads");
    // An empty file is shorter than the smallest ZIP, whose end record alone takes 22 bytes.
    write_file(archive_path("3.12.6"), "");
    cli_result result = install({"3.12.6"});
    EXPECT_EQ(result.exit_code, 1);
    const std::vector<std::string> lines = lines_of(result.err);
    // The last two lines are found by counting from the end, because progress lines may come
    // before them. This check is fatal since size() - 2 is unsigned and would wrap around with
    // fewer than two lines.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2],
              "kavel install: cannot open the archive " + archive_path("3.12.6"));
    EXPECT_EQ(lines.back(),
              "The downloaded archive is damaged (too short to be a ZIP archive); remove it to "
              "download again: rm '" +
                  archive_path("3.12.6") + "'");
    EXPECT_FALSE(exists(version_dir("3.12.6")));
}

TEST_F(cli_install, a_torn_download_is_named_damaged_with_the_way_out) {
    make_dirs(root() + "/downloads");
    const std::string whole = archive_bytes();
    // A ZIP keeps its directory at the end, so the first half has lost it. What remains is still
    // long enough to get past the "too short" case of the test above and reach the other message.
    write_file(archive_path("3.12.6"), whole.substr(0, whole.size() / 2));
    cli_result result = install({"3.12.6"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(lines_of(result.err).back(),
              "The downloaded archive is damaged (no ZIP directory at its end); remove it to "
              "download again: rm '" +
                  archive_path("3.12.6") + "'");
}

TEST_F(cli_install, a_sound_archive_is_never_called_damaged_when_libzip_cannot_load) {
    // A libzip that the loader finds first and cannot load.
    make_dirs(path("lib"));
    write_file(path("lib/libzip.so.4"), "not a shared object");
    put_archive("3.12.6");
    // install() builds its own environment, so the command is run directly here to pass the
    // library path. No mirror is needed, as the archive is already in downloads.
    cli_env run_env = env();
    run_env.vars["LD_LIBRARY_PATH"] = path("lib");
    cli_result result = kavel({"install", "3.12.6"}, run_env);
    EXPECT_EQ(result.exit_code, 1);
    // Advice to remove the archive would send the user to download a good file again, for a fault
    // that lies in the library.
    EXPECT_EQ(result.err.find("damaged"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("rm '"), std::string::npos) << result.err;
    const std::string last = lines_of(result.err).back();
    // Either ending is accepted: that unpacking needs libzip, or that the reader failed on an
    // archive that looks complete. Both leave the file in place.
    EXPECT_TRUE(last.starts_with("Unpacking needs libzip") ||
                last.ends_with("looks complete, so it is kept: the ZIP reader (libzip) failed "
                               "on it"))
        << result.err;
    EXPECT_EQ(read_file(archive_path("3.12.6")), archive_bytes());
    EXPECT_FALSE(exists(version_dir("3.12.6")));
}

// The archive is sound; the message says what failed, and the archive stays.
TEST_F(cli_install, a_libzip_that_cannot_be_loaded_is_named) {
    put_archive("3.12.6");
    const std::string libraries = path("libraries");
    make_dirs(libraries);
    write_file(libraries + "/libzip.so.4", "not a shared object");
    cli_env run_env = env();
    run_env.vars["LD_LIBRARY_PATH"] = libraries;

    cli_result result = kavel({"install", "3.12.6"}, run_env);
    EXPECT_EQ(result.exit_code, 1);
    const std::string expected =
        "kavel install: cannot load libzip: " + libraries + "/libzip.so.4: ";
    // The match stops before the loader's own reason, whose wording is not the command's to fix.
    // The leading newline ties the message to the start of a line.
    EXPECT_NE(result.err.find("\n" + expected), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("miniz"), std::string::npos) << result.err;
    EXPECT_EQ(read_file(archive_path("3.12.6")), archive_bytes());
    EXPECT_FALSE(exists(version_dir("3.12.6")));
}

TEST_F(cli_install, a_failed_unpack_leaves_no_version_for_a_later_install_to_trust) {
    // A file entry where a directory entry already stands cannot be written.
    make_dirs(root() + "/downloads");
    // The order of the entries matters. python.exe comes first, so there is already an unpacked
    // file to clear away when the failure comes, and Lib/ has to exist before the file Lib for the
    // write to fail with "Is a directory".
    zip_builder()
        .file("python.exe", "MZ")
        .directory("Lib/")
        .file("Lib", "clash")
        .write(archive_path("3.12.6"));
    cli_result result = install({"3.12.6"});
    EXPECT_EQ(result.exit_code, 1);
    const std::vector<std::string> lines = lines_of(result.err);
    ASSERT_GE(lines.size(), 1u);
    // The system's reason after the library's message.
    EXPECT_EQ(lines.back(), "kavel install: failed to extract: " + version_dir("3.12.6") +
                                "/Lib: Is a directory");
    EXPECT_FALSE(exists(version_dir("3.12.6")));
    // Had the half-unpacked directory stayed, this second run could take it for an installed
    // version and exit with 0, so it has to fail as the first one did.
    EXPECT_EQ(install({"3.12.6"}).exit_code, 1);
}

TEST_F(cli_install, texts_that_are_no_version_are_refused_before_anything_is_done) {
    // A good version stands before the bad one here and in the loop below. This shows that all the
    // arguments are checked before the first is installed. An empty VERSION is a usage error with
    // exit code 2, while text that can't be read as a version gives 1.
    cli_result empty = install({"3.12.6", ""});
    EXPECT_EQ(empty.exit_code, 2);
    EXPECT_EQ(empty.out, "");
    EXPECT_EQ(empty.err,
              "kavel install: VERSION cannot be empty\nRun 'kavel install --help' for more "
              "information.\n");
    // These are near misses of accepted forms: "v" lacks the number that v3.12 has, and ">=3.10,"
    // ends where a second bound should follow. As paths, ".." and "3.12/../x" would lead out of a
    // version's own directory.
    for (const char *name : {"v", "..", "3.12/../x", "3.13.0rc1", "*", ">=3.10,"}) {
        SCOPED_TRACE(name);
        cli_result result = install({"3.12.6", name});
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, std::string("kavel install: '") + name +
                                  "' is not a version; give one such as 3.12.6, 3.12, "
                                  "'>=3.10,<3.13' or latest\n");
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(exists(version_dir("3.12.6")));
}

}  // namespace
}  // namespace kavel::test

namespace kavel::test {
namespace {

// Computes the digest with OpenSSL, apart from the command under test. EVP_Digest sets size to 32
// for SHA-256, which gives 64 digits. The 02 in the format keeps leading zeros: byte 0x0a becomes
// "0a", not "a", which would shorten the text.
std::string sha256_hex_of(const std::string &bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) hex += format("%02x", digest[i]);
    return hex;
}

TEST_F(cli_install, says_which_sha256_the_download_matched_or_why_none_was_checked) {
    const std::string archive = archive_bytes();
    const std::string digest = sha256_hex_of(archive);
    server.serve(archive_url_path("3.12.6"), archive);
    // The digest takes two lookups: the first answer gives the release's resource_uri, the second
    // lists files with their url and sha256_sum. No Sigstore bundle is served, so this digest is
    // all the check has to go on.
    server.serve("/api/v2/downloads/release/",
                 R"([{"resource_uri":"https://www.python.org/api/v2/downloads/release/9/"}])");
    server.serve(
        "/api/v2/downloads/release_file/",
        R"([{"url":"https://x/python-3.12.6-embed-amd64.zip","sha256_sum":")" + digest + R"("}])");

    cli_result result = install({"3.12.6"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "Downloading 3.12.6\nVerified SHA-256 " + digest.substr(0, 12) +
                              "\nUnpacking 3.12.6 into " + version_dir("3.12.6") +
                              "\nMake it the active version with: " + kavel_line("use 3.12.6") +
                              "\n");
    // The line has the layout of sha256sum output, with two spaces between digest and file name,
    // so "sha256sum -c" can read it.
    EXPECT_EQ(read_file(archive_path("3.12.6") + ".sha256"),
              digest + "  python-3.12.6-embed-amd64.zip\n");

    // A reinstall from the kept archive downloads nothing, so says nothing of it.
    ASSERT_EQ(kavel({"uninstall", "3.12.6"}).exit_code, 0);
    cli_result again = install({"3.12.6"});
    EXPECT_EQ(again.exit_code, 0);
    // Without its first letter the word matches both "Verified" and "Not verified", so one search
    // rules out either message.
    EXPECT_EQ(again.err.find("erified"), std::string::npos) << again.err;

    // --verbose shows the whole digest; --quiet none.
    ::unlink(archive_path("3.12.6").c_str());
    // With the archive unlinked the command has to download again, which brings the digest line
    // back. --reinstall is needed because the version is still installed from the run before.
    cli_result verbose = install({"--reinstall", "-v", "3.12.6"});
    EXPECT_EQ(verbose.exit_code, 0) << verbose.err;
    EXPECT_NE(verbose.err.find("\nVerified SHA-256 " + digest + "\n"), std::string::npos)
        << verbose.err;
    ::unlink(archive_path("3.12.6").c_str());
    cli_result quiet = install({"--reinstall", "-q", "3.12.6"});
    EXPECT_EQ(quiet.exit_code, 0) << quiet.err;
    // Quiet empties standard error altogether: the progress lines and the closing hint go as well
    // as the digest.
    EXPECT_EQ(quiet.err, "");
}

TEST_F(cli_install, a_mismatched_download_fails_with_both_digests) {
    const std::string archive = archive_bytes();
    // 64 hex digits have the form of a real SHA-256, so the run fails on the comparison and not on
    // a malformed value.
    const std::string wrong(64, 'a');
    server.serve(archive_url_path("3.12.6"), archive);
    // The resource_uri is a bare path here and a full URL in the test above; the lookup has to
    // work with both.
    server.serve("/api/v2/downloads/release/",
                 R"([{"resource_uri":"/api/v2/downloads/release/9/"}])");
    server.serve("/api/v2/downloads/release_file/",
                 R"([{"url":"/python-3.12.6-embed-amd64.zip","sha256_sum":")" + wrong + R"("}])");

    cli_result result = install({"3.12.6"});
    EXPECT_EQ(result.exit_code, 1);
    // Both digests are given in full even without --verbose, since twelve digits are only enough
    // for a match.
    EXPECT_EQ(result.err, "Downloading 3.12.6\nkavel install: SHA-256 mismatch for " +
                              archive_path("3.12.6") + ": expected " + wrong + ", got " +
                              sha256_hex_of(archive) + "\n");
    // The rejected archive has to go: a later install would find it in downloads and unpack it
    // without another lookup.
    EXPECT_FALSE(exists(archive_path("3.12.6")));
    EXPECT_FALSE(exists(version_dir("3.12.6")));
}

}  // namespace
}  // namespace kavel::test
