// kavel detect [DIR]
#include <gtest/gtest.h>

#include "cli/support/cli_fixture.h"
#include "support/file_tree.h"
#include "support/temp_dir.h"

namespace kavel::test {
namespace {

using cli_detect = cli_fixture;

struct detect_case {
    const char *file;
    const char *content;
    const char *version;
};

TEST_F(cli_detect, prints_the_version_a_project_file_asks_for) {
    const detect_case cases[] = {
        {".python-version", "# pinned\nv3.11.4\n", "3.11.4"},
        {"pyproject.toml", "[project]\nrequires-python = \">=3.10\"\n", "3.10"},
        {"Pipfile", "[requires]\npython_version = '3.9'\n", "3.9"},
    };
    for (const detect_case &c : cases) {
        SCOPED_TRACE(c.file);
        temp_dir dir;
        write_file(dir / c.file, c.content);
        cli_result result = kavel({"detect", dir.path()});
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.out, std::string(c.version) + "\n");
        EXPECT_EQ(result.err, "from " + (dir / c.file) + "\n");
    }
}

TEST_F(cli_detect, defaults_to_the_current_directory) {
    write_file(project() + "/.python-version", "3.12\n");
    cli_result result = run_cli({"detect"}, env());
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "3.12\n");
    // Detection needs no storage tree, so none is made.
    EXPECT_FALSE(exists(home() + "/.quendrel-kavel"));
}

TEST_F(cli_detect, a_directory_that_names_nothing_exits_1_with_a_clear_message) {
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
    cli_result result = kavel({"detect", project() + "/src/pkg"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "3.12\n");
    EXPECT_EQ(result.err, "from " + project() + "/.python-version\n");

    // A nearer project file decides, even when it names no version.
    write_file(project() + "/src/Pipfile", "[packages]\n");
    cli_result nearer = kavel({"detect", project() + "/src/pkg"});
    EXPECT_EQ(nearer.exit_code, 1);
    EXPECT_EQ(nearer.err, "kavel detect: no Python version found in " + project() +
                              "/src (looked at .python-version, pyproject.toml and Pipfile)\n");
}

TEST_F(cli_detect, names_the_file_that_decided_and_with_verbose_the_range) {
    write_file(project() + "/.python-version", "# no version here\n");
    write_file(project() + "/pyproject.toml", "[project]\nrequires-python = '>=3.10,<3.13'\n");
    write_file(project() + "/Pipfile", "[requires]\npython_version = '3.9'\n");
    cli_result result = kavel({"detect", "--verbose"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "3.10\n");  // the library's answer, unchanged
    EXPECT_EQ(result.err, "from " + project() +
                              "/pyproject.toml\nrequires-python reads as >=3.10,<3.13: the "
                              "newest version that fits\n");
}

TEST_F(cli_detect, nothing_up_to_the_root_exits_1) {
    make_dirs(project() + "/empty");
    cli_result result = kavel({"detect", project() + "/empty"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "kavel detect: no .python-version, pyproject.toml or Pipfile in " +
                              project() + "/empty or a parent directory\n");
}

TEST_F(cli_detect, a_missing_directory_exits_1) {
    cli_result result = kavel({"detect", path("nowhere")});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "kavel detect: no such directory: " + path("nowhere") + "\n");
}

}  // namespace
}  // namespace kavel::test
