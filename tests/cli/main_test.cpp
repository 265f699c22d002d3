// The command line itself: help, version and usage errors, and output that
// cannot be written.
#include <gtest/gtest.h>

#include "cli/support/cli_fixture.h"
#include "support/file_tree.h"

namespace kavel::test {
namespace {

using cli_main = cli_fixture;
using kavel::test::make_dirs;
using kavel::test::write_file;

// The help tests and the -q/-v test loop over this list, so a command added here must have its own
// usage line, accept --root and both flags, and appear in the top-level help.
constexpr const char *k_commands[] = {"list",    "install",    "uninstall", "use",
                                      "current", "enable-pip", "detect",    "venv",
                                      "which",   "clean",      "help"};

TEST_F(cli_main, help_of_every_command_goes_to_stdout_and_names_root) {
    for (const char *command : k_commands) {
        SCOPED_TRACE(command);
        // run_cli passes the arguments as they are, without adding a --root of its own, so the
        // help is reached with just the command and the option.
        cli_result result = run_cli({command, "--help"}, env());
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_NE(result.out.find(std::string("Usage: kavel ") + command), std::string::npos);
        EXPECT_NE(result.out.find("--root DIR"), std::string::npos);
        EXPECT_EQ(result.err, "");
    }
    cli_result top = run_cli({"--help"}, env());
    EXPECT_EQ(top.exit_code, 0);
    // The top-level help has to mention each command, including help itself.
    for (const char *command : k_commands) EXPECT_NE(top.out.find(command), std::string::npos);
}

TEST_F(cli_main, help_command_prints_the_same_help_as_the_option) {
    for (const char *command : k_commands) {
        SCOPED_TRACE(command);
        cli_result by_command = run_cli({"help", command}, env());
        cli_result by_option = run_cli({command, "--help"}, env());
        EXPECT_EQ(by_command.exit_code, 0);
        // Compared with the other run and not with a fixed text, so the wording of the help can
        // change without touching this test.
        EXPECT_EQ(by_command.out, by_option.out);
        EXPECT_EQ(by_command.err, "");
    }
    cli_result top = run_cli({"help"}, env());
    EXPECT_EQ(top.exit_code, 0);
    EXPECT_EQ(top.out, run_cli({"--help"}, env()).out);
}

TEST_F(cli_main, a_mistyped_command_gets_a_suggestion) {
    cli_result result = run_cli({"instal", "3.12"}, env());
    // 2 marks a wrong command line, as in the usage table below; a command that was understood but
    // failed exits with 1.
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    // Only the first line is compared, because a pointer to the help may follow it.
    EXPECT_EQ(lines_of(result.err).front(),
              "kavel: unknown command: instal; did you mean 'install'?");
    // Here the unknown name is an argument of help, so the message starts with "kavel help:" and
    // not with "kavel:".
    cli_result help = run_cli({"help", "unistall"}, env());
    EXPECT_EQ(help.exit_code, 2);
    EXPECT_EQ(lines_of(help.err).front(),
              "kavel help: unknown command: unistall; did you mean 'uninstall'?");
}

TEST_F(cli_main, quiet_and_verbose_are_accepted_by_every_command_but_not_together) {
    for (const char *command : k_commands) {
        SCOPED_TRACE(command);
        for (const char *flag : {"-q", "--quiet", "-v", "--verbose"}) {
            // With --help the command does no work and needs no VERSION or DIR, so use or venv can
            // be tried like the others and only the acceptance of the flag is tested.
            cli_result result = run_cli({command, flag, "--help"}, env());
            EXPECT_EQ(result.exit_code, 0) << flag << result.err;
        }
    }
    // One short and one long spelling: the conflict is between the two options, however they are
    // written. Each of them alone is accepted above.
    cli_result both = kavel({"list", "-q", "--verbose"});
    EXPECT_EQ(both.exit_code, 2);
    EXPECT_EQ(lines_of(both.err).front(), "kavel: --quiet and --verbose cannot be used together");
    cli_result no_shell = kavel({"completion"});
    EXPECT_EQ(no_shell.exit_code, 2);
    EXPECT_EQ(lines_of(no_shell.err).front(), "kavel completion: SHELL is required");
    // The help shows it as required, not in brackets.
    EXPECT_NE(run_cli({"completion", "--help"}, env()).out.find("completion [OPTIONS] SHELL\n"),
              std::string::npos);
}

TEST_F(cli_main, quiet_leaves_out_hints_but_not_errors) {
    // Nothing is installed, so list prints its hint. This run shows that there is something for -q
    // to leave out; without it the empty stderr below would prove nothing.
    cli_result hint = kavel({"list"});
    EXPECT_EQ(hint.exit_code, 0);
    EXPECT_NE(hint.err, "");
    cli_result quiet = kavel({"-q", "list"});
    EXPECT_EQ(quiet.exit_code, 0);
    EXPECT_EQ(quiet.err, "");
    // No version is active, so current fails. The reason must still reach stderr, as quiet drops
    // hints only.
    cli_result error = kavel({"--quiet", "current"});
    EXPECT_EQ(error.exit_code, 1);
    EXPECT_TRUE(error.err.starts_with("kavel current: ")) << error.err;
}

TEST_F(cli_main, version_prints_name_and_number) {
    cli_result result = run_cli({"--version"}, env());
    EXPECT_EQ(result.exit_code, 0);
    // The exact number is also expected by the working directory test below, so a new release
    // changes both.
    EXPECT_EQ(result.out, "kavel 1.0.0\n");
}

TEST_F(cli_main, loads_no_library_from_the_working_directory) {
    // What the dynamic loader would take if the search path had an empty
    // entry: it would refuse these and the command would not start.
    cli_env where = env();
    where.cwd = path("untrusted");
    // The loader looks in these subdirectories, one for each processor level, before the directory
    // itself, so they have to be covered as well.
    make_dirs(where.cwd + "/glibc-hwcaps/x86-64-v2");
    make_dirs(where.cwd + "/glibc-hwcaps/x86-64-v3");
    // The names are those of libraries a C++ program on Linux normally loads, but the contents are
    // plain text: picking up one of them would stop the start.
    for (const char *name : {"libc.so.6", "libm.so.6", "glibc-hwcaps/x86-64-v2/libc.so.6",
                             "glibc-hwcaps/x86-64-v3/libc.so.6"})
        write_file(where.cwd + "/" + name, "not a library");
    cli_result result = run_cli({"--version"}, where);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "kavel 1.0.0\n");
}

// A null message means the wording is not compared; the exit code, the empty stdout and the
// mention of --help still are.
struct usage_case {
    std::vector<std::string> args;
    const char *message;
};

TEST_F(cli_main, usage_errors_exit_2_with_a_message_on_stderr_only) {
    // A blank-only VERSION counts as empty, like "". A suggestion needs a close name: --jsn=1 is
    // cut to --jsn and gets --json, while --xyzzy and frobnicate get none. Options are checked by
    // the command, so the --quite typed before list is reported by "kavel list".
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
        // Where the command is not the first argument that is no option.
        {{"--root", "list"}, "kavel: a command is required\n"},
        {{"--", "list"}, "kavel: unknown option: --\n"},
        {{"list", "use"},
         "kavel list: 'use' is not a version; give one such as 3.12, '>=3.10,<3.13' or latest\n"},
        {{"current", "extra"}, "kavel current: The following argument was not expected: extra\n"},
        // A mistyped option gets a suggestion, as a mistyped command does.
        {{"install", "--reinstal", "3.12"},
         "kavel install: unknown option: --reinstal; did you mean '--reinstall'?\n"},
        {{"list", "--remote", "--refres"},
         "kavel list: unknown option: --refres; did you mean '--refresh'?\n"},
        {{"list", "--jsn=1"}, "kavel list: unknown option: --jsn; did you mean '--json'?\n"},
        {{"--quite", "list"}, "kavel list: unknown option: --quite; did you mean '--quiet'?\n"},
        {{"pin", "--forse", "3.99"},
         "kavel pin: unknown option: --forse; did you mean '--force'?\n"},
        {{"list", "--xyzzy"}, "kavel list: unknown option: --xyzzy\n"},
        {{"instal", "3.12"}, "kavel: unknown command: instal; did you mean 'install'?\n"},
        {{"-root", "x", "list"}, nullptr},
    };
    for (const usage_case &c : cases) {
        // Names the failing row in the output; for the row without arguments it is empty.
        std::string joined;
        for (const auto &arg : c.args) joined += arg + " ";
        SCOPED_TRACE(joined);
        // No root is added, because some rows test --root itself and one has no arguments at all.
        cli_result result = run_cli(c.args, env());
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.out, "");
        if (c.message) {
            // Takes the first line with its newline. Without a newline, find gives npos, adding 1
            // wraps to 0, and the empty text fails the comparison.
            EXPECT_EQ(result.err.substr(0, result.err.find('\n') + 1), c.message);
        }
        // Checked for each row, so even where the message is not compared the user is pointed to
        // the help.
        EXPECT_NE(result.err.find("--help"), std::string::npos);
    }
}

TEST_F(cli_main, root_may_come_before_or_after_the_command) {
    fake_install("3.12.6");
    // Both forms carry the root themselves, hence run_cli. The version is installed in that root,
    // so finding it shows the option was used in either place.
    for (const auto &args : {std::vector<std::string>{"--root", root(), "list"},
                             std::vector<std::string>{"list", "--root", root()}}) {
        cli_result result = run_cli(args, env());
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_NE(result.out.find("3.12.6"), std::string::npos);
    }
}

TEST_F(cli_main, without_root_the_default_root_under_home_is_used) {
    // Listing reads and creates nothing; installing makes the tree.
    cli_result listed = run_cli({"list", "--json"}, env());
    EXPECT_EQ(listed.exit_code, 0);
    EXPECT_EQ(listed.out, "[]\n");
    // The listing must not leave a directory behind in the user's home just for having looked.
    EXPECT_FALSE(exists(home() + "/.quendrel-kavel"));
    // Fails because 3.12.6 is not installed, yet the tree exists afterwards: a command that
    // changes things creates it before it finds that out.
    cli_result used = run_cli({"use", "3.12.6"}, env());
    EXPECT_EQ(used.exit_code, 1);
    EXPECT_TRUE(exists(home() + "/.quendrel-kavel/versions"));
    // An empty directory with the version's name is enough for use to accept it as installed.
    make_dirs(home() + "/.quendrel-kavel/versions/3.12.6");
    EXPECT_EQ(run_cli({"use", "3.12.6"}, env()).out, "Now using Python 3.12.6\n");
    // The fixture's root was never passed on, so it must not have come into being.
    EXPECT_FALSE(exists(root()));
}

TEST_F(cli_main, output_that_cannot_be_written_fails_with_the_reason) {
    // Prepares what the rows need to succeed: an active version for current, and an interpreter
    // file in it for which.
    fake_install("3.12.6");
    write_file(version_dir("3.12.6") + "/python.exe", "MZ");  // for which
    make_active("3.12.6");
    struct output_case {
        std::vector<std::string> args;
        const char *command;  // how the message names it
    };
    // Plain text, JSON, tables and help are all covered, since each has to notice on its own path
    // that the output was lost.
    const output_case cases[] = {
        {{"list"}, "list"},
        {{"list", "--json"}, "list"},
        {{"list", "--remote"}, "list"},
        {{"current"}, "current"},
        {{"which"}, "which"},
        {{"completion", "bash"}, "completion"},
        {{"help", "list"}, "help"},
    };
    for (const output_case &c : cases) {
        std::string joined;
        for (const auto &arg : c.args) joined += arg + " ";
        SCOPED_TRACE(joined);
        // The same command succeeds where its output can go.
        ASSERT_EQ(kavel(c.args).exit_code, 0);
        cli_env full = env();
        // A Linux device on which every write fails with "No space left on device". Output is
        // often buffered, so the error may appear only when it is flushed at the end, and the
        // command must still turn it into a failure.
        full.stdout_path = "/dev/full";
        cli_result result = kavel(c.args, full);
        EXPECT_EQ(result.exit_code, 1);
        // The last line, because list --remote may write its offline note to stderr first.
        EXPECT_EQ(lines_of(result.err).back(), std::string("kavel ") + c.command +
                                                   ": cannot write the output: No space "
                                                   "left on device")
            << result.err;
    }
    cli_env full = env();
    full.stdout_path = "/dev/full";
    // Without a command there is no command name in the message, only "kavel:". No note comes
    // before it, so the whole of stderr is compared.
    cli_result version = run_cli({"--version"}, full);
    EXPECT_EQ(version.exit_code, 1);
    EXPECT_EQ(version.err, "kavel: cannot write the output: No space left on device\n");
}

// A release list of at least bytes, as the library caches it.
std::string release_list_of(std::size_t bytes) {
    std::string text = "[";
    // The size is checked before each entry, so the text ends with a whole entry and may exceed
    // bytes by part of one. With bytes at 0 or 1 no entry is added and the result is "[]".
    for (int i = 0; text.size() < bytes; ++i) {
        // Gives every entry its own version: 0 becomes 3.0.0 and 1234 becomes 3.12.34.
        const std::string version = "3." + std::to_string(i / 100) + "." + std::to_string(i % 100);
        text +=
            (i ? "," : "") + std::string(R"({"version":")") + version +
            R"(","release_date":"2024-09-07","lts":false,"download_url":"http://127.0.0.1:9/ftp/python/)" +
            version + "/python-" + version + R"(-embed-amd64.zip"})";
    }
    return text + "]";
}

TEST_F(cli_main, running_out_of_memory_is_said_and_fails_with_1) {
#if defined(KAVEL_TEST_SANITIZED)
    // Leaves the test at once, so nothing below runs in such a build.
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any bound";
#endif
    // A fresh release cache of 32 MiB: within the limit below the library
    // reads it (twice its size), and the command's table of it needs
    // several times more.
    constexpr std::size_t k_list_bytes = 32 << 20;
    // 128 MiB. Twice the list is 64 MiB and fits, so the library's part succeeds and the memory
    // runs out later, while the command builds its table. Changing either size can move the
    // failure elsewhere.
    constexpr unsigned long long k_limit = 128ULL << 20;
    ASSERT_EQ(kavel({"list", "--remote"}).exit_code, 0);  // makes the cache
    std::string cache;
    for (const std::string &name : entries_of(root()))
        if (name.starts_with("versions_cache") && name.ends_with(".json")) cache = name;
    // Without a name the write below would go to the root directory itself.
    ASSERT_NE(cache, "");
    // The file is new, so it counts as fresh and the next run reads it without asking the index.
    write_file(root() + "/" + cache, release_list_of(k_list_bytes));

    cli_env limited = env();
    // Set for this one run; the last listing runs without it.
    limited.address_space_limit = k_limit;
    cli_result result = kavel({"list", "--remote"}, limited);
    // Ended by itself and not by a signal: an uncaught std::bad_alloc would abort the process.
    EXPECT_EQ(result.signal, 0) << result.err;
    EXPECT_EQ(result.exit_code, 1) << result.err;
    EXPECT_EQ(result.err, "kavel list: out of memory\n");
    // Not even the first lines of the table may be out, or a reader could take them for the whole
    // list.
    EXPECT_EQ(result.out, "");
    // With the memory it needs, the same list is shown (not the built-in
    // one, which a note would announce).
    cli_result listed = kavel({"list", "--remote"});
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_EQ(listed.err, "");
    // An entry takes about 150 bytes, so 32 MiB holds more than 200,000. The bound lies well below
    // that and far above the 22 of the built-in list.
    EXPECT_GT(lines_of(listed.out).size(), 100000u);
}

}  // namespace
}  // namespace kavel::test
