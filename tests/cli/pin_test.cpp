// kavel pin [VERSION]: .python-version in the current directory.
#include <gtest/gtest.h>

#include "cli/support/cli_fixture.h"
#include "support/file_tree.h"

namespace kavel::test {
namespace {

using cli_pin = cli_fixture;

// What the user types and the form it is stored in.
struct pin_case {
    const char *typed;
    const char *written;
};

TEST_F(cli_pin, writes_the_request_as_the_project_file_and_reads_it_back) {
    // The stored form is tidied: the py and v prefixes go, 3.13.x becomes 3.13, and the blank
    // inside the range is removed. The rows share one file, so each pin also has to replace the
    // one before.
    const pin_case cases[] = {
        {"3.12", "3.12"},   {"py3.12.6", "3.12.6"}, {"v3.11", "3.11"},
        {"3.13.x", "3.13"}, {"latest", "latest"},   {">=3.10, <3.13", ">=3.10,<3.13"},
    };
    for (const pin_case &c : cases) {
        SCOPED_TRACE(c.typed);
        cli_result result = kavel({"pin", c.typed});
        EXPECT_EQ(result.exit_code, 0) << result.err;
        const std::string file = project() + "/.python-version";
        EXPECT_EQ(result.out, std::string("Pinned ") + c.written + " in " + file + "\n");
        EXPECT_EQ(read_file(file), std::string(c.written) + "\n");
        // Reads back what was just written. The request goes to stdout and its source to stderr,
        // so a script that captures the output gets the request alone.
        cli_result shown = kavel({"pin"});
        EXPECT_EQ(shown.exit_code, 0);
        EXPECT_EQ(shown.out, std::string(c.written) + "\n");
        EXPECT_EQ(shown.err, "from " + file + "\n");
    }
}

TEST_F(cli_pin, says_when_nothing_installed_satisfies_the_pin) {
    cli_result missing = kavel({"pin", ">=3.12"});
    // A pin describes the project, not this machine, so a missing version is only a note and the
    // exit code stays 0.
    EXPECT_EQ(missing.exit_code, 0);
    // The range is quoted in the suggested command, as a shell would take the bare > for a
    // redirection.
    EXPECT_EQ(missing.err, "No installed version matches >=3.12; install one with: " +
                               kavel_line("install '>=3.12'") + "\n");
    fake_install("3.12.6");
    // 3.12.6 satisfies the request 3.12, so the note is gone.
    EXPECT_EQ(kavel({"pin", "3.12"}).err, "");
}

// A request no release matches is refused, unless the user insists: the
// releases here are the built-in list's, with no index reachable.
TEST_F(cli_pin, refuses_a_request_no_release_matches_unless_forced) {
    const std::string file = project() + "/.python-version";
    for (const char *typed : {"3.99", ">=4"}) {
        SCOPED_TRACE(typed);
        cli_result refused = kavel({"pin", typed});
        EXPECT_EQ(refused.exit_code, 1);
        EXPECT_EQ(refused.out, "");
        // Mirrors the quoting of the suggested command: '>=4' is quoted and 3.99 is not. The line
        // naming the request shows it unquoted in both cases.
        const std::string word = typed[0] == '>' ? "'" + std::string(typed) + "'" : typed;
        EXPECT_EQ(refused.err,
                  std::string("kavel pin: no release matches ") + typed +
                      "\nPin it all the same with: " + kavel_line("pin --force " + word) + "\n");
        // Checked inside the loop, before the forced pin below creates this file.
        EXPECT_FALSE(exists(file));
    }
    cli_result forced = kavel({"pin", "--force", "3.99"});
    EXPECT_EQ(forced.exit_code, 0) << forced.err;
    EXPECT_EQ(read_file(file), "3.99\n");
}

TEST_F(cli_pin, without_a_version_reads_the_nearest_pin_upwards) {
    // The first line is a comment and has to be skipped; 3.11.4 is the request.
    write_file(project() + "/.python-version", "# the team's version\n3.11.4\n");
    make_dirs(project() + "/a/b");
    cli_env run_env = env();
    // Two levels below the file, so the search has to climb through a/b and a before it finds the
    // pin.
    run_env.cwd = project() + "/a/b";
    cli_result result = kavel({"pin"}, run_env);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "3.11.4\n");
    EXPECT_EQ(result.err, "from " + project() + "/.python-version\n");
    // A pyproject.toml nearer by is no pin.
    write_file(project() + "/a/pyproject.toml", "requires-python = \">=3.10\"\n");
    EXPECT_EQ(kavel({"pin"}, run_env).out, "3.11.4\n");
}

TEST_F(cli_pin, failures_exit_1_and_write_nothing) {
    // Has to run first, while no pin exists yet.
    cli_result none = kavel({"pin"});
    EXPECT_EQ(none.exit_code, 1);
    EXPECT_EQ(none.err,
              "kavel pin: no .python-version here or in a parent directory; pin one with: " +
                  kavel_line("pin 3.12") + "\n");
    cli_result bad = kavel({"pin", "3.12/x"});
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_EQ(bad.err,
              "kavel pin: '3.12/x' is not a version; give one such as 3.12, 3.12.6 or "
              "'>=3.10,<3.13'\n");
    // Neither failure may leave a file behind; this is checked before the next line writes one.
    EXPECT_FALSE(exists(project() + "/.python-version"));
    // A file with only a comment exists but names nothing. The message must name that file and not
    // claim that none was found.
    write_file(project() + "/.python-version", "# nothing pinned\n");
    cli_result empty = kavel({"pin"});
    EXPECT_EQ(empty.exit_code, 1);
    EXPECT_EQ(empty.err, "kavel pin: " + project() + "/.python-version names no version\n");
}

}  // namespace
}  // namespace kavel::test
