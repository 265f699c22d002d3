// Texts that reach the terminal from elsewhere (the release index, the
// storage tree, project files, library messages) are shown as text: their
// control characters never reach the terminal as commands.
#include <gtest/gtest.h>

#include "cli/support/cli_fixture.h"
#include "support/file_tree.h"
#include "support/http_server.h"

namespace kavel::test {
namespace {

// Sequences that retitle, clear or otherwise command a terminal.
const std::string k_commands[] = {
    "\x1b]0;",  // set the window title (OSC)
    "\x07",     // bell, ends an OSC
    "\x1b[2J",  // clear the screen
    "\x1b"
    "c",         // reset the terminal
    "\xc2\x9b",  // CSI as a UTF-8 C1 control
    "\x9b",      // CSI as a lone byte
    "\b",        // backspace
};

void expect_no_terminal_commands(const std::string &output) {
    for (const std::string &command : k_commands)
        EXPECT_EQ(output.find(command), std::string::npos) << testing::PrintToString(output);
}

using cli_terminal_text = cli_mirror_fixture;

TEST_F(cli_terminal_text, release_names_from_the_index_are_shown_as_text) {
    server.serve("/api/v2/downloads/release/",
                 R"([{"name":"Python 3.12.6\u001b]0;pwned\u0007","pre_release":false,)"
                 R"("release_date":"2024-09-07\u001b[2J"},)"
                 R"({"name":"Python 3.12.5\u009b2J\u001bc","pre_release":false}])");
    cli_result result = kavel_on_terminal({"list", "--remote"}, mirror_env());
    EXPECT_EQ(result.exit_code, 0);
    expect_no_terminal_commands(result.out);
    const std::vector<std::string> lines = screen_lines(result.out);
    ASSERT_EQ(lines.size(), 2u) << result.out;
    EXPECT_EQ(lines[0], "  3.12.6?]0;pwned?  2024-09-07");
    EXPECT_EQ(lines[1], "  3.12.5?2J?c       unknown");

    // --json on a terminal too; its text stays JSON.
    cli_result raw = kavel_on_terminal({"list", "--remote", "--json"}, mirror_env());
    expect_no_terminal_commands(raw.out);
}

TEST_F(cli_terminal_text, names_from_the_storage_tree_and_project_files_are_shown_as_text) {
    fake_install("3.12.6\x1b]0;pwned\x07");
    make_active("3.12.6\x1b]0;pwned\x07");
    write_file(project() + "/.python-version",
               "3.12\x1b[2J\x1b"
               "c\n");
    struct run_case {
        std::vector<std::string> args;
        std::string shown;  // a line the screen shows
    };
    const run_case cases[] = {
        {{"list"}, "* 3.12.6?]0;pwned?  " + version_dir("3.12.6?]0;pwned?")},
        {{"current"}, "3.12.6?]0;pwned?"},
        {{"detect"}, "3.12?[2J?c"},
        {{"pin"}, "3.12?[2J?c"},
        {{"which"},
         "kavel which: no interpreter in " + version_dir("3.12.6?]0;pwned?") +
             " (looked for python and python.exe)"},
        {{"-v", "use", "3.12.6\x1b]0;pwned\x07"},
         root() + "/current -> " + version_dir("3.12.6?]0;pwned?")},
        {{"uninstall", "3.9\x1b[2J"}, "kavel uninstall: version 3.9?[2J is not installed"},
        {{"use",
          "3.9\x9b"
          "2J"},
         "kavel use: Python version 3.9?2J is not installed at " + version_dir("3.9?2J")},
    };
    for (const run_case &c : cases) {
        SCOPED_TRACE(c.args[0]);
        cli_result result = kavel_on_terminal(c.args, env());
        expect_no_terminal_commands(result.out);
        const std::vector<std::string> lines = screen_lines(result.out);
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.shown), lines.end())
            << testing::PrintToString(lines);
    }
}

TEST_F(cli_terminal_text, printable_utf8_passes_unchanged) {
    fake_install("3.12.6-café");
    cli_result result = kavel({"list"});
    EXPECT_EQ(result.out, "  3.12.6-café  " + version_dir("3.12.6-café") + "\n");
}

}  // namespace
}  // namespace kavel::test
