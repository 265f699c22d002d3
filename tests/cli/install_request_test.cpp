// kavel install with version requests: prefixes, specifiers, several at
// once, versions already installed, --reinstall, and the project found in
// a parent directory.
#include <gtest/gtest.h>

#include <algorithm>

#include "cli/support/cli_fixture.h"
#include "support/file_tree.h"
#include "support/http_server.h"

namespace kavel::test {
namespace {

// Runs the kavel command against a test server and checks its exit code, its two output streams,
// the tree on disk and the requests the server got. The fixture's SetUp serves a small release
// index plus an archive for each release in it, so the version a request resolves to follows from
// that list alone. Tests then add or replace single answers, put archives or installed versions in
// place, and run install through the fixture's helpers. Many expectations depend on what earlier
// commands in the same test left behind, so the order of the calls matters.
constexpr const char *k_index_path = "/api/v2/downloads/release/";

// Builds the path for one version: 3.12.9 gives /ftp/python/3.12.9/python-3.12.9-embed-amd64.zip.
std::string archive_url_path(const std::string &version) {
    return "/ftp/python/" + version + "/python-" + version + "-embed-amd64.zip";
}

class cli_install_request : public cli_mirror_fixture {
   protected:
    void SetUp() override {
        std::string index = "[";
        for (const char *version : k_releases) {
            // The opening bracket alone has size 1, so the first entry gets no comma before it and
            // the JSON array stays valid.
            if (index.size() > 1) index += ",";
            index += std::string(R"({"name":"Python )") + version +
                     R"(","release_date":"2024-10-01","pre_release":false})";
            server.serve(archive_url_path(version), archive_bytes());
        }
        server.serve(k_index_path, index + "]");
    }
    // The subcommand is inserted in front, so callers pass only what follows it, flags included;
    // an empty list runs a bare install.
    cli_result install(std::vector<std::string> args, cli_env run_env) const {
        args.insert(args.begin(), "install");
        return kavel(args, run_env);
    }
    cli_result install(std::vector<std::string> args) const {
        return install(std::move(args), mirror_env());
    }
    // Counts archive downloads only: a lookup in the release index has another path prefix and
    // does not count.
    std::size_t archive_requests() const {
        // The result is held in one variable so that begin and end belong to the same container.
        const auto requests = server.requests();
        return static_cast<std::size_t>(std::count_if(
            requests.begin(), requests.end(),
            [](const auto &r) { return r.path.starts_with("/ftp/") && r.path.ends_with(".zip"); }));
    }

    // The expected versions in the tests follow from this list. Two releases of 3.12 make a prefix
    // choose between them, and 3.13.1 on top makes a wrongly ignored upper bound show.
    static constexpr const char *k_releases[] = {"3.13.1", "3.12.8", "3.12.7", "3.11.9", "3.10.16"};
};

// A request as typed, and the version that must answer it.
struct resolve_case {
    const char *request;
    const char *installed;
};

// Each request is resolved against the served index: >=3.10,<3.13 rules out 3.13.1 and leaves
// 3.12.8 as the newest, while !=3.13.1 gets there by excluding a single release.
TEST_F(cli_install_request, each_form_installs_the_newest_release_that_satisfies_it) {
    const resolve_case cases[] = {
        {">=3.10,<3.13", "3.12.8"}, {"~=3.11.0", "3.11.9"}, {"python3.13", "3.13.1"},
        {"py3.10", "3.10.16"},      {"3.12.x", "3.12.8"},   {"3.12.*", "3.12.8"},
        {"latest", "3.13.1"},       {"!=3.13.1", "3.12.8"}, {"==3.12.7", "3.12.7"},
        {"v3.11", "3.11.9"},        {"<3.12.8", "3.12.7"},
    };
    for (const resolve_case &c : cases) {
        SCOPED_TRACE(c.request);
        cli_result result = install({c.request});
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.out, installed_line(c.installed, version_dir(c.installed)));
        EXPECT_TRUE(result.err.starts_with(std::string("Resolved ") + c.request + " to " +
                                           c.installed + "\n"))
            << result.err;
        EXPECT_TRUE(exists(version_dir(c.installed) + "/python.exe"));
        // Removed before the next case, since an installed version that satisfies a request is
        // used without resolving: 3.12.8 from the first case would otherwise answer 3.12.x.
        EXPECT_EQ(kavel({"uninstall", c.installed}).exit_code, 0);
    }
}

TEST_F(cli_install_request, a_request_no_release_satisfies_fails_before_any_archive_is_requested) {
    struct refusal {
        const char *request;
        const char *hint;
    };
    // The hint repeats a plain prefix, without its py, but not a specifier. ~=3.13.2 fails because
    // the only 3.13 release is 3.13.1, and >=3.11,<3.11 is an empty range.
    const refusal cases[] = {
        {">=3.14", "list --remote"},       {"3.99", "list --remote 3.99"},
        {"py3.9", "list --remote 3.9"},    {"~=3.13.2", "list --remote"},
        {">=3.11,<3.11", "list --remote"},
    };
    for (const refusal &c : cases) {
        SCOPED_TRACE(c.request);
        cli_result result = install({c.request});
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, std::string("kavel install: no release matches ") + c.request +
                                  "\nSee the releases that can be installed with: " +
                                  kavel_line(c.hint) + "\n");
    }
    EXPECT_EQ(archive_requests(), 0u);
    EXPECT_FALSE(server.requests().empty());  // the release index was asked
    EXPECT_FALSE(exists(root() + "/versions/3.99"));
}

// 3.12.9 has an archive on the server but no entry in the index, so only a direct try of the full
// version can find it.
TEST_F(cli_install_request, a_full_release_the_catalogue_does_not_list_is_still_tried) {
    server.serve(archive_url_path("3.12.9"), archive_bytes());
    cli_result result = install({"3.12.9"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, installed_line("3.12.9", version_dir("3.12.9")));
    EXPECT_EQ(archive_requests(), 1u);
}

TEST_F(cli_install_request, an_installed_version_that_satisfies_is_used_without_a_download) {
    fake_install("3.12.7");
    make_active("3.12.7");
    const resolve_case cases[] = {
        {"3.12", "3.12.7"}, {">=3.12,<3.13", "3.12.7"}, {"py3", "3.12.7"}};
    for (const resolve_case &c : cases) {
        SCOPED_TRACE(c.request);
        cli_result result = install({c.request});
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.out,
                  std::string(c.installed) + " is installed and satisfies " + c.request + "\n");
        EXPECT_EQ(result.err, "");
    }
    // Checked before latest is requested, because that install does contact the server.
    EXPECT_TRUE(server.requests().empty());
    // latest is the newest release, not the newest installed version.
    cli_result latest = install({"latest"});
    EXPECT_EQ(latest.exit_code, 0) << latest.err;
    EXPECT_TRUE(exists(version_dir("3.13.1") + "/python.exe"));
}

TEST_F(cli_install_request, reinstall_installs_again_from_the_kept_archive_and_keeps_it_active) {
    put_archive("3.12.7");
    ASSERT_EQ(install({"3.12.7"}).exit_code, 0);
    make_active("3.12.7");
    // A marker no archive contains: its absence afterwards proves that the tree was replaced, not
    // merely left in place.
    write_file(version_dir("3.12.7") + "/stray.txt", "left by hand");
    // The prefix settles on the installed 3.12.7, although the index offers 3.12.8.
    cli_result result = install({"--reinstall", "3.12"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // One true thing: the version was installed again, never removed.
    EXPECT_EQ(result.out, "Reinstalled Python 3.12.7 at " + version_dir("3.12.7") + "\n");
    EXPECT_TRUE(result.err.starts_with("Using the downloaded archive " + archive_path("3.12.7")))
        << result.err;
    EXPECT_EQ(result.err.find("Removed"), std::string::npos) << result.err;
    EXPECT_FALSE(exists(version_dir("3.12.7") + "/stray.txt"));
    EXPECT_TRUE(exists(version_dir("3.12.7") + "/python.exe"));
    EXPECT_EQ(kavel({"current"}).out, "3.12.7\n");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(cli_install_request, a_reinstall_that_fails_keeps_the_version_as_it_was) {
    put_archive("3.12.7");
    ASSERT_EQ(install({"3.12.7"}).exit_code, 0);
    make_active("3.12.7");
    // Here the marker must survive, which shows that the former tree itself is still there and not
    // a fresh copy.
    write_file(version_dir("3.12.7") + "/stray.txt", "left by hand");
    write_file(archive_path("3.12.7"), "not an archive");  // kept, and unusable
    cli_result result = install({"--reinstall", "3.12.7"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(result.err.ends_with("\nPython 3.12.7 stays installed as it was\n")) << result.err;
    EXPECT_EQ(read_file(version_dir("3.12.7") + "/stray.txt"), "left by hand");
    EXPECT_TRUE(exists(version_dir("3.12.7") + "/python.exe"));
    EXPECT_EQ(kavel({"current"}).out, "3.12.7\n");
    // The failed attempt must leave no entry with this prefix in the root.
    for (const std::string &name : entries_of(root()))
        EXPECT_FALSE(name.starts_with(".reinstall")) << name;
}

TEST_F(cli_install_request, several_requests_install_each_and_one_failure_stops_no_other) {
    // The failing request stands in the middle, so the install of 3.10.16 after it shows that the
    // run went on. The exit code is still 1, though two of three succeeded.
    server.serve(archive_url_path("3.12.9"), "", 404);
    cli_result result = install({"3.11", "3.12.9", "3.10.16"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, installed_line("3.11.9", version_dir("3.11.9")) +
                              installed_line("3.10.16", version_dir("3.10.16")));
    EXPECT_NE(result.err.find("kavel install: download failed: the server answered with HTTP "
                              "status 404\n"),
              std::string::npos)
        << result.err;
    EXPECT_FALSE(exists(version_dir("3.12.9")));
}

TEST_F(cli_install_request, without_a_version_a_parent_projects_range_gives_the_newest_that_fits) {
    write_file(project() + "/pyproject.toml",
               "[project]\nname = \"x\"\nrequires-python = \">=3.11, <3.13\"\n");
    make_dirs(project() + "/src/pkg");
    cli_env run_env = mirror_env();
    run_env.cwd = project() + "/src/pkg";
    cli_result result = install({}, run_env);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // The range is printed without the space the project file has after its comma; its upper bound
    // excludes 3.13.1, hence 3.12.8.
    EXPECT_TRUE(result.err.starts_with("The project asks for >=3.11,<3.13 from " + project() +
                                       "/pyproject.toml\nResolved >=3.11,<3.13 to 3.12.8\n"))
        << result.err;
    EXPECT_EQ(result.out, installed_line("3.12.8", version_dir("3.12.8")));
}

// What detect prints is the request install reads: `kavel install $(kavel
// detect)` installs what `kavel install` does.
TEST_F(cli_install_request, the_detected_request_installs_what_the_project_asks_for) {
    write_file(project() + "/pyproject.toml",
               "[project]\nname = \"x\"\nrequires-python = \">= 3.11, <3.13\"\n");
    cli_result detected = kavel({"detect"});
    ASSERT_EQ(detected.exit_code, 0);
    // Asserted, as the next step cuts the last character off this output, as a shell's command
    // substitution drops the newline.
    ASSERT_EQ(detected.out, ">=3.11,<3.13\n");
    cli_result by_request = install({detected.out.substr(0, detected.out.size() - 1)});
    EXPECT_EQ(by_request.out, installed_line("3.12.8", version_dir("3.12.8")));
    // Without this the second install would find 3.12.8 in place and print another line than the
    // first.
    ASSERT_EQ(kavel({"uninstall", "3.12.8"}).exit_code, 0);
    cli_result by_project = install({});
    EXPECT_EQ(by_project.out, by_request.out);
}

TEST_F(cli_install_request, quiet_leaves_only_errors_and_verbose_adds_the_details) {
    // What changes the storage tree says nothing with -q, unless it fails.
    const std::vector<std::vector<std::string>> commands = {
        {"install", "-q", "3.11"},     {"use", "-q", "3.11"}, {"install", "--quiet", "3.11"},
        {"uninstall", "-q", "3.11.9"}, {"clean", "-q"},       {"clean", "-q"},
    };
    // The commands build on each other: the second install meets a version already there,
    // uninstall removes the one in use, and the last clean runs on a tree just cleaned.
    for (const std::vector<std::string> &args : commands) {
        SCOPED_TRACE(args[0]);
        cli_result quiet = kavel(args, mirror_env());
        EXPECT_EQ(quiet.exit_code, 0) << quiet.err;
        EXPECT_EQ(quiet.out, "");
        EXPECT_EQ(quiet.err, "");
    }
    EXPECT_FALSE(exists(version_dir("3.11.9")));
    cli_result failed = install({"-q", "3.99"});
    EXPECT_EQ(failed.exit_code, 1);
    // Only the first line is compared, since the hint may follow the error.
    EXPECT_EQ(lines_of(failed.err)[0], "kavel install: no release matches 3.99");

    cli_result verbose = install({"--verbose", "3.10"});
    EXPECT_EQ(verbose.exit_code, 0);
    EXPECT_NE(
        verbose.err.find("Archive URL: " + server.origin() + archive_url_path("3.10.16") + "\n"),
        std::string::npos)
        << verbose.err;
    EXPECT_NE(verbose.err.find("Archive: " + archive_path("3.10.16") + "\n"), std::string::npos);
    // The time differs from run to run, so only the start of the line is checked.
    EXPECT_NE(verbose.err.find("\nTook "), std::string::npos);
}

}  // namespace
}  // namespace kavel::test
