// The command line itself: help, version and usage errors.
#include <gtest/gtest.h>

#include "cli/support/cli_fixture.h"

namespace kavel::test {
namespace {

using cli_main = cli_fixture;

constexpr const char *k_commands[] = {"list",       "install", "uninstall", "use",   "current",
                                      "enable-pip", "detect",  "venv",      "which", "clean"};

TEST_F(cli_main, help_of_every_command_goes_to_stdout_and_names_root) {
    for (const char *command : k_commands) {
        SCOPED_TRACE(command);
        cli_result result = run_cli({command, "--help"}, env());
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_NE(result.out.find(std::string("Usage: kavel ") + command), std::string::npos);
        EXPECT_NE(result.out.find("--root DIR"), std::string::npos);
        EXPECT_EQ(result.err, "");
    }
    cli_result top = run_cli({"--help"}, env());
    EXPECT_EQ(top.exit_code, 0);
    for (const char *command : k_commands) EXPECT_NE(top.out.find(command), std::string::npos);
}

TEST_F(cli_main, version_prints_name_and_number) {
    cli_result result = run_cli({"--version"}, env());
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "kavel 1.0.0\n");
}

struct usage_case {
    std::vector<std::string> args;
    const char *message;
};

TEST_F(cli_main, usage_errors_exit_2_with_a_message_on_stderr_only) {
    const usage_case cases[] = {
        {{}, "kavel: a command is required\n"},
        {{"frobnicate"}, "kavel: unknown command: frobnicate\n"},
        {{"--colour"}, "kavel: unknown option: --colour\n"},
        {{"use"}, "kavel use: VERSION is required\n"},
        {{"uninstall"}, "kavel uninstall: VERSION is required\n"},
        {{"enable-pip"}, "kavel enable-pip: VERSION is required\n"},
        {{"venv"}, "kavel venv: DIR is required\n"},
        {{"list", "3.12", "extra"}, "kavel list: The following argument was not expected: extra\n"},
        {{"list", "--root", ""}, "kavel list: --root: cannot be empty\n"},
        {{"list", ""}, "kavel list: PREFIX cannot be empty\n"},
        {{"list", "--json", "3.12"}, "kavel list: PREFIX cannot be combined with --json\n"},
        {{"list", "--refresh"}, "kavel list: --refresh needs --remote\n"},
        {{"install", ""}, "kavel install: VERSION cannot be empty\n"},
        {{"uninstall", " "}, "kavel uninstall: VERSION cannot be empty\n"},
        {{"enable-pip", ""}, "kavel enable-pip: VERSION cannot be empty\n"},
        {{"which", ""}, "kavel which: VERSION cannot be empty\n"},
        {{"venv", ""}, "kavel venv: DIR cannot be empty\n"},
        {{"venv", "--python", "", "env"}, "kavel venv: --python cannot be empty\n"},
        {{"detect", ""}, "kavel detect: DIR cannot be empty\n"},
        {{"use", "3.12", "--bogus"}, nullptr},
        {{"list", "--root"}, nullptr},
        {{"install", "3.12", "3.13"}, nullptr},
    };
    for (const usage_case &c : cases) {
        std::string joined;
        for (const auto &arg : c.args) joined += arg + " ";
        SCOPED_TRACE(joined);
        cli_result result = run_cli(c.args, env());
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.out, "");
        if (c.message) {
            EXPECT_EQ(result.err.substr(0, result.err.find('\n') + 1), c.message);
        }
        EXPECT_NE(result.err.find("--help"), std::string::npos);
    }
}

TEST_F(cli_main, root_may_come_before_or_after_the_command) {
    fake_install("3.12.6");
    for (const auto &args : {std::vector<std::string>{"--root", root(), "list"},
                             std::vector<std::string>{"list", "--root", root()}}) {
        cli_result result = run_cli(args, env());
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_NE(result.out.find("3.12.6"), std::string::npos);
    }
}

TEST_F(cli_main, without_root_the_default_root_under_home_is_used) {
    cli_result result = run_cli({"list", "--json"}, env());
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "[]\n");
    EXPECT_TRUE(exists(home() + "/.quendrel-kavel/versions"));
    EXPECT_FALSE(exists(root()));
}

}  // namespace
}  // namespace kavel::test
