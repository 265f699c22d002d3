// kavel detect [DIR]
#include <gtest/gtest.h>

#include "cli/support/cli_fixture.h"
#include "support/file_tree.h"
#include "support/temp_dir.h"

namespace kavel::test {
namespace {

using cli_detect = cli_fixture;

// One project file with its content, and the request that detect must print for it.
struct detect_case {
    const char *file;
    const char *content;
    const char *version;
};

// The request whole, as install reads it, so that `kavel install
// $(kavel detect)` installs what `kavel install` does.
TEST_F(cli_detect, prints_the_request_a_project_file_makes) {
    // The request is tidied but not narrowed: the comment line and the v go from "v3.11.4", the
    // blanks go from ">= 3.10, <3.13", and "^3.11" keeps its caret.
    const detect_case cases[] = {
        {".python-version", "# pinned\nv3.11.4\n", "3.11.4"},
        {"pyproject.toml", "[project]\nrequires-python = \">=3.10\"\n", ">=3.10"},
        {"pyproject.toml", "[project]\nrequires-python = \">= 3.10, <3.13\"\n", ">=3.10,<3.13"},
        {"pyproject.toml", "[tool.poetry.dependencies]\npython = \"^3.11\"\n", "^3.11"},
        {"Pipfile", "[requires]\npython_version = '3.9'\n", "3.9"},
    };
    for (const detect_case &c : cases) {
        SCOPED_TRACE(c.file);
        // A new directory for each case, since a .python-version left from the first would decide
        // for the later ones.
        temp_dir dir;
        write_file(dir / c.file, c.content);
        cli_result result = kavel({"detect", dir.path()});
        EXPECT_EQ(result.exit_code, 0);
        // Standard output carries the request and nothing else, which is what lets a shell
        // substitute it into another command; the file it came from is told on standard error.
        EXPECT_EQ(result.out, std::string(c.version) + "\n");
        EXPECT_EQ(result.err, "from " + (dir / c.file) + "\n");
    }
}

TEST_F(cli_detect, defaults_to_the_current_directory) {
    write_file(project() + "/.python-version", "3.12\n");
    // No directory is passed, so 3.12 can only be found if the search starts where the command
    // runs.
    cli_result result = run_cli({"detect"}, env());
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "3.12\n");
    // Detection needs no storage tree, so none is made.
    EXPECT_FALSE(exists(home() + "/.quendrel-kavel"));
}

TEST_F(cli_detect, a_directory_that_names_nothing_exits_1_with_a_clear_message) {
    // The file is there but sets no requires-python. That gives another message than finding no
    // project file at all, which a later test covers.
    write_file(project() + "/pyproject.toml", "[project]\nname = \"x\"\n");
    cli_result result = kavel({"detect", project()});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "kavel detect: no Python version found in " + project() +
                              " (looked at .python-version, pyproject.toml and Pipfile)\n");
}

TEST_F(cli_detect, looks_upwards_and_stops_at_the_first_directory_with_a_project_file) {
    write_file(project() + "/.python-version", "3.12\n");
    make_dirs(project() + "/src/pkg");
    // The search begins two levels below the file and finds nothing in src/pkg or src on the way
    // up.
    cli_result result = kavel({"detect", project() + "/src/pkg"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "3.12\n");
    EXPECT_EQ(result.err, "from " + project() + "/.python-version\n");

    // A nearer project file decides, even when it names no version.
    write_file(project() + "/src/Pipfile", "[packages]\n");
    cli_result nearer = kavel({"detect", project() + "/src/pkg"});
    // The search ends at src because of its Pipfile, so the 3.12 one level higher is not reached,
    // and the message names src and not the directory given.
    EXPECT_EQ(nearer.exit_code, 1);
    EXPECT_EQ(nearer.err, "kavel detect: no Python version found in " + project() +
                              "/src (looked at .python-version, pyproject.toml and Pipfile)\n");
}

TEST_F(cli_detect, names_the_file_that_decided_and_with_verbose_the_librarys_answer) {
    // Within one directory, a file that names no version hands over to the next: .python-version
    // has only a comment, so pyproject.toml decides, and the 3.9 in the Pipfile is not used.
    write_file(project() + "/.python-version", "# no version here\n");
    write_file(project() + "/pyproject.toml", "[project]\nrequires-python = '>=3.10,<3.13'\n");
    write_file(project() + "/Pipfile", "[requires]\npython_version = '3.9'\n");
    cli_result result = kavel({"detect"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, ">=3.10,<3.13\n");
    EXPECT_EQ(result.err, "from " + project() + "/pyproject.toml\n");
    cli_result verbose = kavel({"detect", "--verbose"});
    // Verbose adds to standard error only, so scripts that read the output are not affected.
    EXPECT_EQ(verbose.out, result.out);
    // Searched for and not compared whole, so other verbose lines may stand around it. The
    // library's single answer for ">=3.10,<3.13" is 3.10, the lower bound, whereas the command
    // prints the full range.
    EXPECT_NE(verbose.err.find("from " + project() +
                               "/pyproject.toml\nThe library's single answer for it is 3.10, the "
                               "first version it names\n"),
              std::string::npos)
        << verbose.err;
}

// What the library answers is printed as it stands, exit 0; what no
// command can use is said.
TEST_F(cli_detect, warns_when_a_project_names_no_version) {
    for (const char *text : {"banana", "system"}) {
        SCOPED_TRACE(text);
        write_file(project() + "/.python-version", std::string(text) + "\n");
        cli_result result = kavel({"detect"});
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.out, std::string(text) + "\n");
        // The warning goes to standard error while the exit code stays 0, so a script that looks
        // only at the code and the output does not learn that the text is unusable.
        EXPECT_EQ(result.err, "from " + project() + "/.python-version\nkavel detect: " + text +
                                  " names no version; install and venv cannot use it\n");
    }
}

// A project file that is there but cannot be read is named with the
// system's reason, not passed over as if absent.
TEST_F(cli_detect, a_project_file_that_cannot_be_read_is_named_with_the_reason) {
    // A directory in the file's place cannot be read even by root, whereas permission bits would
    // not stop a test run as root.
    make_dirs(project() + "/.python-version");  // "Is a directory"
    cli_result alone = kavel({"detect"});
    EXPECT_EQ(alone.exit_code, 1);
    EXPECT_EQ(alone.out, "");
    EXPECT_EQ(alone.err,
              "kavel detect: cannot read " + project() + "/.python-version: Is a directory\n");
    // install without a version reads the same project files and must give the same reason under
    // its own name.
    EXPECT_EQ(kavel({"install"}).err,
              "kavel install: cannot read " + project() + "/.python-version: Is a directory\n");

    // With a second file that can be read, the failure becomes a notice: the exit code is 0 and
    // the Pipfile's 3.9 is printed. The notice stands alone, without the usual "from" line.
    write_file(project() + "/Pipfile", "[requires]\npython_version = '3.9'\n");
    cli_result other = kavel({"detect"});
    EXPECT_EQ(other.exit_code, 0);
    EXPECT_EQ(other.out, "3.9\n");
    EXPECT_EQ(other.err, "kavel detect: cannot read " + project() +
                             "/.python-version (Is a directory); the other project files of " +
                             project() + " answer\n");
}

TEST_F(cli_detect, nothing_up_to_the_root_exits_1) {
    // The search passes project() and goes on to the root, so this holds only while no directory
    // above it contains a project file.
    make_dirs(project() + "/empty");
    cli_result result = kavel({"detect", project() + "/empty"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "kavel detect: no .python-version, pyproject.toml or Pipfile in " +
                              project() + "/empty or a parent directory\n");
}

TEST_F(cli_detect, a_missing_directory_exits_1) {
    // This directory is never made. A missing starting point is refused at once, without trying
    // its parents.
    cli_result result = kavel({"detect", path("nowhere")});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "kavel detect: no such directory: " + path("nowhere") + "\n");
}

}  // namespace
}  // namespace kavel::test
