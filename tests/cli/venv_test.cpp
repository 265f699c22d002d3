// kavel venv [--python VERSION] DIR
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cli/support/cli_fixture.h"
#include "support/file_tree.h"
#include "support/temp_dir.h"

namespace kavel::test {
namespace {

// Each test starts with three installed versions and no active one. Two of them are 3.11 releases,
// so a prefix such as 3.11 has to choose between candidates and not just find one.
class cli_venv : public cli_fixture {
   protected:
    void SetUp() override {
        for (const char *v : {"3.12.6", "3.11.9", "3.11.4"}) fake_install(v);
    }
    // The version a minimal environment names in its pyvenv.cfg.
    std::string venv_version(const std::string &dir) const {
        // The first matching line wins, and 10 is the length of "version = ", so "version =
        // 3.11.9" gives "3.11.9". A file without such a line gives an empty string, which equals
        // no version a case expects.
        for (const std::string &line : lines_of(read_file(dir + "/pyvenv.cfg")))
            if (line.starts_with("version = ")) return line.substr(10);
        return {};
    }
};

struct venv_case {
    const char *name;
    const char *python;           // --python, or null
    const char *project_version;  // .python-version in the working directory, or null
    const char *active;           // active version, or null
    const char *used;
    const char *note;  // the start of a line on stderr before the minimal environment's, or null
};

TEST_F(cli_venv, builds_on_the_asked_the_projects_or_the_active_version) {
    // Wherever --python or an installed project version should decide, the active version differs
    // from the expected one, so wrongly falling back to it fails the row. The specifier
    // ">=3.11,<3.12" shuts out 3.12.6 and leaves 3.11.9 as the newer of two. A project version
    // that is missing, 3.10, gives way to the active 3.12.6 but still prints its note.
    const venv_case cases[] = {
        {"exact --python", "3.11.4", nullptr, "3.12.6", "3.11.4", nullptr},
        {"--python prefix takes the newest", "3.11", nullptr, "3.12.6", "3.11.9", nullptr},
        {"project version installed", nullptr, "3.11", "3.12.6", "3.11.9",
         "The project asks for 3.11 from "},
        {"project version missing", nullptr, "3.10", "3.12.6", "3.12.6",
         "The project asks for 3.10 from "},
        {"--python specifier", ">=3.11,<3.12", nullptr, "3.12.6", "3.11.9", nullptr},
        {"--python python3.11.4", "python3.11.4", nullptr, "3.12.6", "3.11.4", nullptr},
        {"no project file", nullptr, nullptr, "3.11.4", "3.11.4", nullptr},
    };
    for (const venv_case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each row keeps one row's .python-version and finished environment
        // out of the next.
        temp_dir work;
        cli_env run_env = env();
        // The project file is looked for from the working directory, so the run has to start where
        // the row writes it.
        run_env.cwd = work.path();
        if (c.project_version) write_file(work / ".python-version", c.project_version);
        make_active(c.active);
        std::vector<std::string> args = {"venv"};
        // A null python leaves the option out altogether, and the choice falls to the project file
        // or the active version.
        if (c.python) args.insert(args.end(), {"--python", c.python});
        args.push_back(work / "env");
        cli_result result = kavel(args, run_env);
        EXPECT_EQ(result.exit_code, 0);
        // The bare version directories hold no interpreter: the library
        // writes its minimal environment, and the command says so.
        EXPECT_EQ(result.out, (work / "env") + "/pyvenv.cfg\n");
        EXPECT_EQ(venv_version(work / "env"), c.used);
        const std::string minimal = std::string(
                                        "kavel venv: wrote a minimal environment "
                                        "description; the interpreter of ") +
                                    c.used + " cannot run on this system\n";
        // With a note, stderr must begin with it and end with the minimal message on a line of its
        // own; what lies between is not compared. Without one the whole text must match, so an
        // unexpected note fails the row.
        if (c.note) {
            EXPECT_TRUE(result.err.starts_with(c.note)) << result.err;
            EXPECT_TRUE(result.err.ends_with("\n" + minimal)) << result.err;
        } else {
            EXPECT_EQ(result.err, minimal);
        }
    }
}

TEST_F(cli_venv, an_interpreter_that_runs_makes_the_environment_itself) {
    // Stands in for "python -m venv DIR": the directory is its last argument.
    const std::string python = version_dir("3.12.6") + "/python";
    // The empty loop leaves the last argument in target. The script then copies itself in as
    // bin/python and writes its own directory, $0 without the last component, as home.
    write_file(python,
               "#!/bin/sh\nfor target; do :; done\nmkdir -p \"$target/bin\"\n"
               "cp \"$0\" \"$target/bin/python\"\n"
               "printf 'home = %s\\n' \"${0%/*}\" > \"$target/pyvenv.cfg\"\n");
    // Without the execute bit the script could not be started, and the rest of the test would
    // prove nothing.
    ASSERT_EQ(::chmod(python.c_str(), 0755), 0);
    cli_result result = kavel({"venv", "--python", "3.12.6", path("env")});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // This sentence replaces the pyvenv.cfg path that the minimal environment prints, and the
    // empty stderr shows that the fallback's message was not given.
    EXPECT_EQ(result.out,
              "Created a virtual environment for Python 3.12.6 in " + path("env") + "\n");
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(exists(path("env/bin/python")));
}

TEST_F(cli_venv, a_python_that_is_not_installed_exits_1) {
    cli_result result = kavel({"venv", "--python", "3.9", path("env")});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "kavel venv: Python version 3.9 is not installed at " + version_dir("3.9") + "\n");
    // The version is settled before anything is created, so a failed lookup leaves no half-made
    // directory.
    EXPECT_FALSE(exists(path("env")));
}

TEST_F(cli_venv, nothing_asked_and_nothing_active_exits_1) {
    // Three versions are installed, yet none is picked by itself when nothing names one.
    cli_result result = kavel({"venv", path("env")});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "kavel venv: no active Python version specified or found\n");
}

// A place no environment can be written names the system's reason.
TEST_F(cli_venv, a_target_that_cannot_be_written_says_why) {
    // Linux lets nobody create a directory under /proc, root included, so the failure does not
    // depend on who runs the test.
    cli_result result = kavel({"venv", "--python", "3.12.6", "/proc/v"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    const std::string start = "kavel venv: failed to create pyvenv.cfg in /proc/v: ";
    // One character beyond the prefix could be just the line break, so a reason must add at least
    // two. Its wording is left open.
    EXPECT_TRUE(result.err.starts_with(start) && result.err.size() > start.size() + 1)
        << result.err;
}

}  // namespace
}  // namespace kavel::test
