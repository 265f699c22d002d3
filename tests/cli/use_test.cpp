// kavel use, current, uninstall and enable-pip.
#include <gtest/gtest.h>
#include <unistd.h>

#include "cli/support/cli_fixture.h"
#include "support/file_tree.h"

namespace kavel::test {
namespace {

// The installed versions are picked to expose wrong matching: 3.1.5 beside 3.12 and 3.13 shows up
// a match by characters, and 3.12.10 beside 3.12.6 a comparison as text. Nothing is active until a
// test makes it so.
class cli_use : public cli_fixture {
   protected:
    void SetUp() override {
        for (const char *v : {"3.13.0", "3.12.10", "3.12.6", "3.1.5"}) fake_install(v);
    }
    // Reads the link itself without following it, so a link to a directory that is gone still
    // reports its target. An empty string stands for no link at all, which tests use to check that
    // nothing was activated.
    std::string current_link() const {
        char buf[4096];
        ssize_t n = ::readlink((root() + "/current").c_str(), buf, sizeof buf);
        // readlink writes no terminating NUL, so the string is built from the length it returns.
        return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
    }
};

// Shared with the uninstall test below, where `activated` is the version removed.
struct use_case {
    const char *requested;
    const char *activated;
};

TEST_F(cli_use, names_pick_the_newest_installed_match_by_whole_components) {
    // All rows run in one storage root, so each `use` replaces the link left by the row before.
    // "<3.12.7" has to skip 3.12.10 although its text sorts first, and "~=3.12.0" stays within
    // 3.12.
    const use_case cases[] = {
        {"latest", "3.13.0"},    {"3.12", "3.12.10"},       {"3.12.6", "3.12.6"},
        {" v3.12.6 ", "3.12.6"}, {"3", "3.13.0"},           {"3.1", "3.1.5"},
        {"3.13", "3.13.0"},      {"python3.12", "3.12.10"}, {"py3.12.6", "3.12.6"},
        {"3.12.x", "3.12.10"},   {"3.1.*", "3.1.5"},        {">=3.10,<3.13", "3.12.10"},
        {"~=3.12.0", "3.12.10"}, {"==3.12.*", "3.12.10"},   {"!=3.13.0", "3.12.10"},
        {"<3.12.7", "3.12.6"},
    };
    for (const use_case &c : cases) {
        SCOPED_TRACE(c.requested);
        cli_result result = kavel({"use", c.requested});
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.out, std::string("Now using Python ") + c.activated + "\n");
        EXPECT_EQ(current_link(), version_dir(c.activated));
        // A second command reads the choice back, so the link has to be in the form that `current`
        // understands.
        EXPECT_EQ(kavel({"current"}).out, std::string(c.activated) + "\n");
    }
}

TEST_F(cli_use, a_name_is_normalised_once_as_the_library_would) {
    // "vv3.12" names the directory "v3.12", which only that spelling reaches.
    fake_install("v3.12");
    // A version request refuses a doubled v, yet `use` still has to reach the directory: one v is
    // taken off and the rest, "v3.12", is used as the name.
    cli_result result = kavel({"use", "vv3.12"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(current_link(), version_dir("v3.12"));
}

TEST_F(cli_use, a_prefix_that_is_not_a_whole_component_activates_nothing) {
    ::rmdir(version_dir("3.1.5").c_str());
    // With 3.1.5 gone, the versions left begin with "3.1" only as text. One is made active first
    // so that the check at the end can show a failed `use` leaves the link alone.
    make_active("3.12.6");
    cli_result result = kavel({"use", "3.1"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    // Only the first line of the message is compared here.
    EXPECT_EQ(lines_of(result.err)[0],
              "kavel use: Python version 3.1 is not installed at " + version_dir("3.1"));
    EXPECT_EQ(current_link(), version_dir("3.12.6"));
}

// The details go to standard error, and the flag works on either side of the command's name, as
// "-v" after `use` and as "--verbose" before `uninstall`.
TEST_F(cli_use, verbose_names_the_paths_touched) {
    cli_result used = kavel({"use", "-v", "3.12"});
    EXPECT_EQ(used.exit_code, 0);
    std::vector<std::string> lines = lines_of(used.err);
    // The count is asserted before the lines are indexed, since a shorter list would be read past
    // its end.
    ASSERT_EQ(lines.size(), 3u) << used.err;
    EXPECT_EQ(lines[0], "Storage root: " + root());
    EXPECT_EQ(lines[1], root() + "/current -> " + version_dir("3.12.10"));
    // The time taken differs from run to run, so only the words around it are compared.
    EXPECT_TRUE(lines[2].starts_with("Took ") && lines[2].ends_with(" s")) << lines[2];
    // 3.12.10 is the active version at this point, so removing 3.12.6 adds no hint about choosing
    // another and the count stays at three lines.
    cli_result removed = kavel({"--verbose", "uninstall", "3.12.6"});
    EXPECT_EQ(removed.exit_code, 0);
    lines = lines_of(removed.err);
    ASSERT_EQ(lines.size(), 3u) << removed.err;
    EXPECT_EQ(lines[1], "Removed " + version_dir("3.12.6") + "; the archive stays in " + root() +
                            "/downloads");
}

TEST_F(cli_use, a_specifier_that_nothing_installed_satisfies_activates_nothing) {
    make_active("3.12.6");
    cli_result result = kavel({"use", ">=3.14"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    // The specifier is quoted in the hint because a shell would take a bare > as a redirection.
    EXPECT_EQ(result.err, "kavel use: no installed version matches >=3.14\nInstall one with: " +
                              kavel_line("install '>=3.14'") + "\n");
    EXPECT_EQ(current_link(), version_dir("3.12.6"));
}

TEST_F(cli_use, refusals_say_what_is_wrong_in_the_users_terms) {
    // `message` is a std::string because most rows build theirs at run time from the storage
    // root's paths.
    struct refusal {
        const char *requested;
        int exit_code;
        std::string message;
    };
    // Empty and blank requests are usage errors with exit code 2, while the rest fail with 1. An
    // install hint follows only where the request names a version: "python3.9" is reported and
    // repeated as 3.9, and ".." gets no hint.
    const refusal cases[] = {
        {"", 2,
         "kavel use: VERSION cannot be empty\nRun 'kavel use --help' for more information.\n"},
        {"  ", 2,
         "kavel use: VERSION cannot be empty\nRun 'kavel use --help' for more information.\n"},
        {"v", 1, "kavel use: no version named (a lone 'v' or blanks name none)\n"},
        {"..", 1, "kavel use: Python version .. is not installed at " + version_dir("..") + "\n"},
        // A request names the version the hint repeats.
        {"python3.9", 1,
         "kavel use: Python version 3.9 is not installed at " + version_dir("3.9") +
             "\nInstall it with: " + kavel_line("install 3.9") + "\n"},
        {"3.9", 1,
         "kavel use: Python version 3.9 is not installed at " + version_dir("3.9") +
             "\nInstall it with: " + kavel_line("install 3.9") + "\n"},
    };
    for (const refusal &c : cases) {
        SCOPED_TRACE(c.requested);
        cli_result result = kavel({"use", c.requested});
        EXPECT_EQ(result.exit_code, c.exit_code);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.message);
        // Nothing was active before, so an empty link shows that the refusal created none.
        EXPECT_EQ(current_link(), "");
    }
}

// Four versions are installed here, but that is not enough: one has to be chosen first.
TEST_F(cli_use, current_without_an_active_version_exits_1) {
    cli_result result = kavel({"current"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "kavel current: no version is active; choose one with: " +
                              kavel_line("use VERSION") + "\n");
}

TEST_F(cli_use, current_names_an_active_version_whose_directory_is_gone_and_warns) {
    make_active("3.12.6");
    ::rmdir(version_dir("3.12.6").c_str());
    // The link now points at nothing. The name still goes to standard output with exit code 0, and
    // the warning goes to standard error, so a script that reads the output gets the name alone.
    cli_result result = kavel({"current"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "3.12.6\n");
    EXPECT_EQ(result.err, "kavel current: 3.12.6 is not installed any more\n");
}

TEST_F(cli_use, uninstall_removes_the_version_and_the_link_to_it) {
    make_active("3.12.6");
    cli_result result = kavel({"uninstall", "3.12.6"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "Uninstalled Python 3.12.6\n");
    // Removing the active version leaves none active, so the hint says how to choose another.
    EXPECT_NE(result.err.find(kavel_line("use VERSION")), std::string::npos);
    EXPECT_FALSE(exists(version_dir("3.12.6")));
    EXPECT_FALSE(exists(root() + "/current"));
    EXPECT_EQ(kavel({"current"}).exit_code, 1);

    // This version was not active, so nothing needs choosing and standard error stays empty.
    cli_result other = kavel({"uninstall", "3.13.0"});
    EXPECT_EQ(other.exit_code, 0);
    EXPECT_EQ(other.err, "");
}

TEST_F(cli_use, uninstall_of_a_missing_version_exits_1) {
    for (const char *name : {"3.11.9", "3.11", "py3.11"}) {
        SCOPED_TRACE(name);
        cli_result result = kavel({"uninstall", name});
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "");
        // The message names the version and not the spelling typed: substr drops the two letters
        // of "py", so "py3.11" is expected as "3.11".
        EXPECT_EQ(result.err, "kavel uninstall: version " +
                                  std::string(name).substr(name[0] == 'p' ? 2 : 0) +
                                  " is not installed\nThe installed versions are listed by: " +
                                  kavel_line("list") + "\n");
    }
    // A specifier gets its own wording, without the hint about listing versions.
    cli_result range = kavel({"uninstall", ">=3.14"});
    EXPECT_EQ(range.exit_code, 1);
    EXPECT_EQ(range.err, "kavel uninstall: no installed version matches >=3.14\n");
}

// Where `use` would take the newest match, `uninstall` acts only if exactly one installed version
// fits; otherwise it lists the matches, newest first, and removes nothing.
TEST_F(cli_use, uninstall_takes_the_one_version_a_request_names_and_refuses_several) {
    cli_result several = kavel({"uninstall", "3.12"});
    EXPECT_EQ(several.exit_code, 1);
    EXPECT_EQ(several.out, "");
    EXPECT_EQ(several.err, "kavel uninstall: 3.12 matches 3.12.10 and 3.12.6; name one of them\n");
    EXPECT_EQ(kavel({"uninstall", ">=3.1"}).err,
              "kavel uninstall: >=3.1 matches 3.13.0, 3.12.10, 3.12.6 and 3.1.5; name one of "
              "them\n");
    EXPECT_TRUE(exists(version_dir("3.12.10")));
    EXPECT_TRUE(exists(version_dir("3.12.6")));

    // Each row runs against what the rows before left installed. "~=3.12.7" fits 3.12.10 but not
    // 3.12.6, so it names one version where "3.12" named two.
    const use_case cases[] = {{"3.13", "3.13.0"}, {"py3.1", "3.1.5"}, {"~=3.12.7", "3.12.10"}};
    for (const use_case &c : cases) {
        SCOPED_TRACE(c.requested);
        cli_result result = kavel({"uninstall", c.requested});
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.out, std::string("Uninstalled Python ") + c.activated + "\n");
        EXPECT_FALSE(exists(version_dir(c.activated)));
    }
    EXPECT_TRUE(exists(version_dir("3.12.6")));
}

TEST_F(cli_use, enable_pip_takes_the_one_version_a_request_names) {
    write_file(version_dir("3.13.0") + "/python313._pth", "python313.zip\n.\n#import site\n");
    cli_result result = kavel({"enable-pip", "py3.13"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "Enabled site imports for Python 3.13.0\n");
    // The rule is the same as for `uninstall`: two matches are refused, and the newest is not
    // picked.
    EXPECT_EQ(kavel({"enable-pip", "3.12"}).err,
              "kavel enable-pip: 3.12 matches 3.12.10 and 3.12.6; name one of them\n");
}

TEST_F(cli_use, enable_pip_turns_on_site_imports) {
    // The commented-out import line is what keeps Python from loading the site module, which pip
    // installed in site-packages depends on.
    write_file(version_dir("3.12.6") + "/python312._pth", "python312.zip\n.\n#import site\n");
    cli_result result = kavel({"enable-pip", "3.12.6"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "Enabled site imports for Python 3.12.6\n");
    // The file is compared whole: the lines before the import stay as they were, and the result
    // ends without a line feed.
    EXPECT_EQ(read_file(version_dir("3.12.6") + "/python312._pth"),
              "python312.zip\n.\nimport site");
    EXPECT_TRUE(exists(version_dir("3.12.6") + "/Scripts"));
}

TEST_F(cli_use, enable_pip_of_a_missing_version_exits_1) {
    // With no match installed, a full version still names a directory, and the message gives the
    // path that was looked for.
    cli_result result = kavel({"enable-pip", "3.11.9"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "kavel enable-pip: version directory not found: " + version_dir("3.11.9") + "\n");
}

}  // namespace
}  // namespace kavel::test
