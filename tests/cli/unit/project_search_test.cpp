// Finding a project upwards, and which file decided its version.
#include "project_search.h"

#include <gtest/gtest.h>

#include <optional>

#include "support/env_guard.h"
#include "support/file_tree.h"
#include "support/temp_dir.h"

namespace kavel::cli {
namespace {

using test::env_guard;
using test::make_dirs;
using test::temp_dir;
using test::write_file;

// Each row lays `files` out in a fresh temporary directory and searches from `start`, so no row
// sees what another left behind.
struct search_case {
    const char *name;
    std::vector<const char *> files;  // made below the temporary directory
    const char *start;
    const char *found;  // relative to the temporary directory; nullptr: none
};

TEST(find_project_dir, stops_at_the_first_directory_upwards_with_a_project_file) {
    const search_case cases[] = {
        {"here", {"p/.python-version"}, "p", "p"},
        {"a parent", {"p/pyproject.toml"}, "p/a/b", "p"},
        {"the nearest of two", {"p/Pipfile", "p/a/.python-version"}, "p/a/b", "p/a"},
        {"any of the three", {"p/a/Pipfile", "p/.python-version"}, "p/a", "p/a"},
        {"a dotted start", {"p/pyproject.toml"}, "p/a/../a/./b", "p"},
        {"other files do not count", {"p/a/setup.py"}, "p/a", nullptr},
    };
    for (const search_case &c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        // The starting directories have to exist in their own right: "a parent" begins at p/a/b
        // while its only file is p/pyproject.toml.
        make_dirs(dir / "p/a/b");
        // The same "3.12\n" goes into every file, even pyproject.toml and Pipfile where it
        // declares nothing, so the search has to go by file name and not by content.
        for (const char *file : c.files) write_file(dir / file, "3.12\n");
        auto found = find_project_dir(dir / c.start);
        if (c.found) {
            ASSERT_TRUE(found.has_value());
            // Whole paths are compared, so the start p/a/../a/./b has to come back as plain p,
            // with its dots resolved.
            EXPECT_EQ(*found, dir / c.found);
        } else {
            // Nothing in the temporary tree; whatever lies above it is not ours.
            EXPECT_TRUE(!found || !found->starts_with(dir.path())) << *found;
        }
    }
}

// `answer` and `request` part ways for a range: with ">=3.10,<3.13" the answer is the lower bound
// 3.10, while the request keeps the whole specifier.
struct decided_case {
    const char *name;
    std::vector<std::pair<const char *, const char *>> files;
    const char *answer;
    const char *file;
    const char *request;  // what the command works with
};

// All the files of a row share one directory, so the order of preference between file names
// decides and not how near a file lies. A specifier becomes the request only where it stands
// behind the answer. With python = '^3.11' beside requires-python = '>=3.8', the answer is 3.11,
// which did not come from the specifier, so the request stays 3.11.
TEST(find_project_version, names_the_file_that_decided_and_reads_ranges_as_specifiers) {
    const decided_case cases[] = {
        {"python-version first",
         {{".python-version", "3.11\n"}, {"pyproject.toml", "requires-python = '>=3.9'\n"}},
         "3.11",
         ".python-version",
         "3.11"},
        {"an empty python-version passes on",
         {{".python-version", "# none\n"}, {"pyproject.toml", "requires-python = '>=3.9'\n"}},
         "3.9",
         "pyproject.toml",
         ">=3.9"},
        {"a range, not its lower bound",
         {{"pyproject.toml", "[project]\nrequires-python = \">=3.10,<3.13\"\n"}},
         "3.10",
         "pyproject.toml",
         ">=3.10,<3.13"},
        {"a compatible release",
         {{"pyproject.toml", "requires-python = '~=3.11'\n"}},
         "3.11",
         "pyproject.toml",
         "~=3.11"},
        {"a line the library did not read is not used",
         {{"pyproject.toml", "python = '^3.11'\nrequires-python = '>=3.8'\n"}},
         "3.11",
         "pyproject.toml",
         "3.11"},
        {"Pipfile", {{"Pipfile", "[requires]\npython_version = '3.9'\n"}}, "3.9", "Pipfile", "3.9"},
    };
    for (const decided_case &c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        for (const auto &[name, content] : c.files) write_file(dir / name, content);
        auto found = find_project_version(dir.path());
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->dir, dir.path());
        EXPECT_EQ(found->answer, c.answer);
        EXPECT_EQ(found->file, dir / c.file);
        auto request = found->request();
        ASSERT_TRUE(request.has_value());
        EXPECT_EQ(request->text(), c.request);
        // The description quotes the request and not the answer, so a range reads ">=3.10,<3.13
        // from" the file's full path and never "3.10 from".
        EXPECT_EQ(found->described(), std::string(c.request) + " from " + (dir / c.file));
    }
}

TEST(find_project_version, names_a_file_standing_alone_without_asking_about_it_again) {
    // Only where several files stand is each shown to the library alone, in
    // a directory of the temporary area; here that area cannot be used.
    temp_dir dir;
    write_file(dir / "pyproject.toml", "requires-python = '>=3.10'\n");
    // A plain file cannot hold a directory, so with TMPDIR pointing here a scratch directory
    // cannot be made below it.
    write_file(dir / "no-temporary-area", "");
    // Declared outside the block so that the result outlives the guard, whose lifetime covers just
    // the one call.
    std::optional<project_version> found;
    {
        env_guard environment;
        environment.set("TMPDIR", dir / "no-temporary-area");
        found = find_project_version(dir.path());
    }
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->answer, "3.10");
    EXPECT_EQ(found->file, dir / "pyproject.toml");
    // The specifier has to be kept beside the answer on this route too, or the request would
    // shrink from ">=3.10" to "3.10".
    ASSERT_TRUE(found->requires_python.has_value());
}

// Finding a project and finding a version are separate results: the optional is filled as soon as
// a project file exists, and an empty `answer` with an empty `file` means that nothing was named.
// Callers have to test both.
TEST(find_project_version, a_file_that_names_nothing_decides_nothing) {
    temp_dir dir;
    write_file(dir / "pyproject.toml", "[project]\nname = 'x'\n");
    auto found = find_project_version(dir.path());
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->answer, "");
    EXPECT_EQ(found->file, "");
}

TEST(requires_python_of, takes_the_quoted_value_of_the_first_key) {
    // Either kind of quote is accepted, with or without blanks around the equals sign, and the
    // text comes back in canonical form, here without the blank after the comma.
    EXPECT_EQ(requires_python_of("requires-python = \">=3.10, <3.13\"\n")->text(), ">=3.10,<3.13");
    EXPECT_EQ(requires_python_of("requires-python='~=3.11'")->text(), "~=3.11");
    // Without its closing quote the value has no certain end, so nothing is returned, not even the
    // part that would parse.
    EXPECT_FALSE(requires_python_of("requires-python = \">=3.10").has_value());
    // A properly quoted value still has to be a specifier, and a bare version has no operator.
    EXPECT_FALSE(requires_python_of("requires-python = \"3.10\"").has_value());
    EXPECT_FALSE(requires_python_of("name = 'x'\n").has_value());
}

}  // namespace
}  // namespace kavel::cli
