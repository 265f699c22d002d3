/*
 * Checks kavel_find_project_json, which walks up from a directory to the nearest one with a
 * project file and reports which file decided, the request in it and the version detected. The
 * tests write small project trees, parse the returned JSON and compare it with the object that
 * project() builds; where spacing or escapes matter they compare the raw text. Several also call
 * kavel_detect_version_from_dir on the same directory, since the two have to agree on the version.
 * Cases about permissions or possible hangs run in a forked child that sends its text back to the
 * parent.
 */
#include "project/find_project.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/state.h"
#include "kavel.h"
#include "project/project_detect.h"
#include "support/fault_child.h"
#include "support/file_tree.h"
#include "support/project_files.h"
#include "support/temp_dir.h"

using kavel::test::child_end;
using kavel::test::forked_child;
using kavel::test::k_pipfile;
using kavel::test::k_pyproject;
using kavel::test::k_python_version;
using kavel::test::make_dirs;
using kavel::test::make_special_file;
using kavel::test::name_of;
using kavel::test::project_files;
using kavel::test::report_to_parent;
using kavel::test::special_file;
using kavel::test::temp_dir;
using kavel::test::write_file;
using kavel::test::write_project;
using json = nlohmann::ordered_json;

namespace {

// Throws if the text is not JSON, as the empty text of a failure is not. Tests that expect a
// failure call the library function directly.
json find_project(const std::string &dir) {
    return json::parse(kavel_find_project_json(dir.c_str()));
}

// The object kavel_find_project_json gives for a project in dir; kind null
// means no file is named.
json project(const std::string &dir, const char *kind, const json &request, const char *detected,
             const json &unreadable = nullptr) {
    // The file path is dir, one slash and kind, so dir must not end in a slash. A json() without
    // arguments is null.
    return {{"dir", dir},
            {"file", kind ? json(dir + "/" + kind) : json()},
            {"kind", kind ? json(kind) : json()},
            {"request", request},
            {"detected", detected},
            {"unreadable", unreadable}};
}

struct decided_case {
    const char *name;
    // In the order .python-version, pyproject.toml, Pipfile, which is also the order in which they
    // are asked; null where the case has no such file.
    project_files files;
    const char *kind;  // null: no file decided
    // Null means that no file gave a request, while an empty text means that a file decided but
    // named nothing, as a lone "v" does.
    const char *request;
    const char *detected;
};

// The request keeps the value as written and detected is the version taken from it: ">=3.10,<3.13"
// gives "3.10". A file with comments alone passes the question on to the next file, but a lone "v"
// ends it. A line that yields no version, such as '!=3.0', leaves the decision to a later line of
// the same file. The leading "v" is gone from a .python-version request but stays in one from a
// Pipfile.
constexpr decided_case k_decided[] = {
    {".python-version first",
     {"3.10.1\n", "requires-python = '>=3.9'\n", "python_version = '3.8'\n"},
     k_python_version,
     "3.10.1",
     "3.10.1"},
    {".python-version as detected",
     {"  v3.11 # pinned\n", nullptr, nullptr},
     k_python_version,
     "3.11 # pinned",
     "3.11 # pinned"},
    {"a lone v decides with nothing",
     {"v\n", "requires-python = '>=3.9'\n", nullptr},
     k_python_version,
     "",
     ""},
    {"requires-python range kept whole",
     {"# comments only\n", "[project]\nrequires-python = \">=3.10,<3.13\"\n", nullptr},
     k_pyproject,
     ">=3.10,<3.13",
     "3.10"},
    {"range in single quotes",
     {nullptr, "requires-python = '>=3.8,<4.0'\n", nullptr},
     k_pyproject,
     ">=3.8,<4.0",
     "3.8"},
    {"compatible release",
     {nullptr, "requires-python = \"~=3.11\"\n", nullptr},
     k_pyproject,
     "~=3.11",
     "3.11"},
    {"outer blanks of the value dropped",
     {nullptr, "requires-python = \"  >=3.9 \" # lower bound\n", nullptr},
     k_pyproject,
     ">=3.9",
     "3.9"},
    {"Poetry caret",
     {nullptr, "[tool.poetry.dependencies]\npython = \"^3.11\"\n", nullptr},
     k_pyproject,
     "^3.11",
     "3.11"},
    {"pyproject python_version",
     {nullptr, "python_version = '3.12'\n", nullptr},
     k_pyproject,
     "3.12",
     "3.12"},
    {"unquoted value gives the token",
     {nullptr, "# requires-python >= 3.6 or so\n", nullptr},
     k_pyproject,
     "3.6",
     "3.6"},
    {"value quoted after the signs",
     {nullptr, "requires-python = >=\"3.9\"\n", nullptr},
     k_pyproject,
     "3.9",
     "3.9"},
    {"the line that yields decides",
     {nullptr, "requires-python = '!=3.0'\npython_version = \"3.12\"\n", nullptr},
     k_pyproject,
     "3.12",
     "3.12"},
    {"Pipfile wildcard",
     {"# none\n", "[tool.black]\n", "[requires]\npython_version = \"*\"\n"},
     k_pipfile,
     "*",
     "*"},
    {"Pipfile full version",
     {nullptr, nullptr, "python_full_version = '3.11.4'\n"},
     k_pipfile,
     "3.11.4",
     "3.11.4"},
    {"Pipfile value as read",
     {nullptr, nullptr, "python_version = 'v3.12'\n"},
     k_pipfile,
     "v3.12",
     "3.12"},
    {"files that name no version",
     {"# none\n", "[project]\nname = 'demo'\n", "[packages]\nrequests = '*'\n"},
     nullptr,
     nullptr,
     ""},
};

TEST(find_project, names_the_file_that_decided_and_its_request) {
    for (const auto &c : k_decided) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        write_project(dir.path(), c.files);
        // A null pointer has to be turned into a JSON null by hand, because a json string cannot
        // be built from it.
        const json request = c.request ? json(c.request) : json();
        EXPECT_EQ(find_project(dir.path()), project(dir.path(), c.kind, request, c.detected));
        // Detection alone has to give the same version as the "detected" member for the same
        // directory.
        EXPECT_STREQ(kavel_detect_version_from_dir(dir.path().c_str()), c.detected);
    }
}

// A comment line longer than any line buffer is one line: its tail does not
// make ".python-version" decide.
TEST(find_project, long_comment_line_is_one_line) {
    temp_dir dir;
    // "# " and 298 x make 300 bytes, and " 3.12" follows. A reader that took the line in pieces
    // could see that tail as a line of its own and answer 3.12.
    const std::string comment = "# " + std::string(298, 'x') + " 3.12\n";
    write_project(dir.path(), {comment.c_str(), "requires-python = '>=3.9'\n", nullptr});
    EXPECT_EQ(find_project(dir.path()), project(dir.path(), k_pyproject, ">=3.9", "3.9"));
}

TEST(find_project, text_is_compact_with_members_in_order) {
    temp_dir dir;
    write_project(dir.path(), {nullptr, "requires-python = \">=3.10,<3.13\"\n", nullptr});
    // Compares the raw text, since parsing would hide any blanks between the members.
    EXPECT_EQ(std::string(kavel_find_project_json(dir.path().c_str())),
              "{\"dir\":\"" + dir.path() + "\",\"file\":\"" + dir.path() +
                  "/pyproject.toml\",\"kind\":\"pyproject.toml\",\"request\":\">=3.10,<3.13\","
                  "\"detected\":\"3.10\",\"unreadable\":null}");
}

// The tree of the search tests: a project with a ".python-version" and
// subfolders, one of which is a project of its own.
class find_project_upwards : public ::testing::Test {
   protected:
    void SetUp() override {
        make_dirs(root / "app/src/pkg");
        make_dirs(root / "app/tools/lib");
        make_dirs(root / "app/plain/inner");
        // "app" decides for itself and for what lies below it, "app/tools" has a Pipfile of its
        // own, and "app/plain" has a project file that names no version.
        write_project(root / "app", {"3.12.6\n", nullptr, nullptr});
        write_project(root / "app/tools", {nullptr, nullptr, "python_version = '3.9'\n"});
        write_project(root / "app/plain", {nullptr, "[tool.black]\n", nullptr});
        write_file(root / "app/README", "read me");
    }
    json app_project() const { return project(root / "app", k_python_version, "3.12.6", "3.12.6"); }
    temp_dir root;
};

TEST_F(find_project_upwards, subfolders_find_the_nearest_project) {
    // The starts need not be clean or even exist: "/app/src/./pkg/../../src" comes down to
    // /app/src, "/app/not/made/yet" is climbed until a project is met, and README is a file, not a
    // directory.
    const struct {
        const char *start;  // below the temporary root
        json expected;
    } cases[] = {
        {"/app", app_project()},
        {"/app/src/pkg", app_project()},
        {"/app/src/pkg/", app_project()},
        {"/app/src/./pkg/../../src", app_project()},
        {"/app/not/made/yet", app_project()},
        {"/app/README", app_project()},
        // The nearest directory decides, even when its file comes later in
        // the order than the parent's.
        {"/app/tools/lib", project(root / "app/tools", k_pipfile, "3.9", "3.9")},
        // A nearer project whose files name no version stops the search.
        {"/app/plain/inner", project(root / "app/plain", nullptr, nullptr, "")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.start);
        // Joined as plain text, so that the trailing slash and the dots reach the library as
        // written in the table.
        EXPECT_EQ(find_project(root.path() + c.start), c.expected);
    }
}

TEST_F(find_project_upwards, relative_null_and_empty_dirs_start_in_the_working_directory) {
    char saved[PATH_MAX];
    // Saved because the working directory belongs to the whole process and later tests need it
    // back.
    ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(::chdir((root / "app/src").c_str()), 0);
    // The answers are copied into strings, since a later call may reuse the text buffer. They are
    // checked after the way back, so a failed check cannot leave the process in a directory about
    // to be removed.
    const std::string from_relative = kavel_find_project_json("pkg");
    const std::string from_parent = kavel_find_project_json("../tools/lib");
    const std::string from_null = kavel_find_project_json(nullptr);
    const std::string from_empty = kavel_find_project_json("");
    ASSERT_EQ(::chdir(saved), 0);
    EXPECT_EQ(json::parse(from_relative), app_project());
    // From app/src, "../tools/lib" is app/tools/lib, whose nearest project is app/tools and not
    // app.
    EXPECT_EQ(json::parse(from_parent), project(root / "app/tools", k_pipfile, "3.9", "3.9"));
    EXPECT_EQ(json::parse(from_null), app_project());
    EXPECT_EQ(json::parse(from_empty), app_project());
}

// A link that leads nowhere is no file; a loop of links is a file that
// cannot be read.
TEST_F(find_project_upwards, dangling_link_is_absent_and_a_link_loop_unreadable) {
    make_dirs(root / "app/src/dangling");
    // The target "missing" does not exist beside the link, so this directory counts as having no
    // project file and the search goes on up to "app".
    ASSERT_EQ(::symlink("missing", (root / "app/src/dangling/.python-version").c_str()), 0);
    EXPECT_EQ(find_project(root / "app/src/dangling"), app_project());

    make_dirs(root / "app/src/loop");
    // The link names itself, so opening it fails with the system's loop error. The search stops
    // here and reports that, although "app" above has a readable file.
    ASSERT_EQ(::symlink("Pipfile", (root / "app/src/loop/Pipfile").c_str()), 0);
    EXPECT_EQ(find_project(root / "app/src/loop"),
              project(root / "app/src/loop", k_pipfile, nullptr, "",
                      "Too many levels of symbolic links"));
}

// Climbs one directory at a time: "/tmp/x" becomes "/tmp", then "/", where it ends. The path has
// to be absolute; without a slash rfind finds nothing, dir would stay the same and the loop would
// not end.
bool project_file_at_or_above(std::string dir) {
    while (true) {
        for (const char *name : kavel::k_project_file_names)
            if (kavel::test::exists((dir == "/" ? "" : dir) + "/" + name)) return true;
        if (dir == "/") return false;
        const std::size_t slash = dir.rfind('/');
        dir = slash == 0 ? "/" : dir.substr(0, slash);
    }
}

TEST(find_project, null_when_no_directory_up_to_the_root_holds_a_project_file) {
    temp_dir dir;
    make_dirs(dir / "a/b");
    // The search goes on above the temporary directory, up to "/", so a project file anywhere on
    // that way would change the answer. That depends on the machine and is no failure.
    if (project_file_at_or_above(dir.path()))
        GTEST_SKIP() << "a project file stands above the temporary directory";
    // The text "null" means that nothing was found; an empty text would mean a failure.
    EXPECT_STREQ(kavel_find_project_json((dir / "a/b").c_str()), "null");
}

// A project file that is there but cannot be read is named with the
// system's reason, never passed over for the next file or the parent's.
// Root reads every file, so the reading runs as an unprivileged user.
TEST(find_project, file_that_cannot_be_read_is_reported_with_the_reason) {
    temp_dir dir;
    // The child gives up its privileges and must still be able to pass through this directory to
    // the files below it.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    write_project(dir.path(), {"3.8.1\n", nullptr, nullptr});  // the parent's, never used
    const struct {
        const char *name;
        project_files files;
        // The file that loses its permissions, which need not be the one named in the answer: in
        // the third case the locked pyproject.toml comes after the .python-version that decided,
        // so nothing is reported as unreadable.
        const char *locked;  // made unreadable
        const char *kind;    // the file named
        const char *request;
        // Can be set while the request is null: in the first case the answer names the locked
        // .python-version, but the version 3.10 comes from the next file.
        const char *detected;
        const char *unreadable;
    } cases[] = {
        {"first file locked, the next answers",
         {"3.12.1\n", "requires-python = '>=3.10'\n", nullptr},
         k_python_version,
         k_python_version,
         nullptr,
         "3.10",
         "Permission denied"},
        {"the only file locked",
         {nullptr, nullptr, "python_version = '3.11'\n"},
         k_pipfile,
         k_pipfile,
         nullptr,
         "",
         "Permission denied"},
        {"a locked file after the one that decided is not read",
         {"3.12.1\n", "requires-python = '>=3.10'\n", nullptr},
         k_pyproject,
         k_python_version,
         "3.12.1",
         "3.12.1",
         nullptr},
    };
    int number = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A numbered directory for each case keeps the files of one from being seen by the next,
        // while all stay below the parent whose 3.8.1 must not turn up.
        const std::string project_dir = dir / ("project" + std::to_string(++number)) + "/sub";
        make_dirs(project_dir);
        write_project(project_dir, c.files);
        // Mode 0 has to be set after the file is written and before the child starts.
        ASSERT_EQ(::chmod((project_dir + "/" + c.locked).c_str(), 0), 0);
        forked_child child([&] {
            if (!kavel::test::drop_to_nobody()) return 3;
            report_to_parent(kavel_find_project_json(project_dir.c_str()));
            // Separates the two answers. The JSON is compact and escapes line breaks inside
            // strings, so the first one in the report is this.
            report_to_parent("\n");
            report_to_parent(kavel_detect_version_from_dir(project_dir.c_str()));
            return 0;
        });
        const auto outcome = child.wait();
        ASSERT_EQ(outcome.how, child_end::exited);
        // Checked before the report is parsed: a child that could not drop its privileges has sent
        // nothing.
        ASSERT_EQ(outcome.code, 0) << "3: cannot drop to nobody";
        const std::size_t line_break = outcome.report.find('\n');
        ASSERT_NE(line_break, std::string::npos);
        const json request = c.request ? json(c.request) : json();
        const json unreadable = c.unreadable ? json(c.unreadable) : json();
        EXPECT_EQ(json::parse(outcome.report.substr(0, line_break)),
                  project(project_dir, c.kind, request, c.detected, unreadable));
        // Detection has to skip the locked file in the same way and end at the same version.
        EXPECT_EQ(outcome.report.substr(line_break + 1), c.detected);
    }
}

// A directory that cannot be searched hides whether its project files are
// there: the search stops at it rather than taking a parent's file.
TEST(find_project, directory_that_cannot_be_searched_stops_the_search) {
    temp_dir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    write_project(dir.path(), {"3.8.1\n", nullptr, nullptr});
    make_dirs(dir / "closed/sub");
    write_project(dir / "closed", {"3.12.1\n", nullptr, nullptr});
    // Closed to all but its owner, so the child cannot look below it. The chmod comes last, once
    // the project file is in place.
    ASSERT_EQ(::chmod((dir / "closed").c_str(), 0700), 0);
    forked_child child([&] {
        if (!kavel::test::drop_to_nobody()) return 3;
        report_to_parent(kavel_find_project_json((dir / "closed/sub").c_str()));
        return 0;
    });
    const auto outcome = child.wait();
    ASSERT_EQ(outcome.how, child_end::exited);
    ASSERT_EQ(outcome.code, 0) << "3: cannot drop to nobody";
    // The search cannot tell whether closed/sub holds a project file, so it names the first in the
    // order there. It takes neither the 3.12.1 in "closed" nor the 3.8.1 above.
    EXPECT_EQ(json::parse(outcome.report),
              project(dir / "closed/sub", k_python_version, nullptr, "", "Permission denied"));
}

// A FIFO, a link to /dev/zero or a directory in place of a project file is
// reported at once; the child's wait is bounded, so a hang fails the test.
TEST(find_project, file_that_is_not_regular_is_reported_without_waiting) {
    for (const auto kind : {special_file::fifo, special_file::link_to_dev_zero}) {
        for (const char *name : kavel::k_project_file_names) {
            SCOPED_TRACE(std::string(name_of(kind)) + " as " + name);
            temp_dir dir;
            make_special_file(dir / name, kind);
            // A regular Pipfile stands beside the special file unless the special file is the
            // Pipfile itself. This shows that detection moves on to a later file.
            write_project(
                dir.path(),
                {nullptr, nullptr,
                 std::string_view(name) == k_pipfile ? nullptr : "python_version = '3.11'\n"});
            // Reading such a file could block or never end, so it is done in a child and not in
            // the test process.
            forked_child child([&] {
                report_to_parent(kavel_find_project_json(dir.path().c_str()));
                return 0;
            });
            const auto outcome = child.wait();
            ASSERT_EQ(outcome.how, child_end::exited);
            // With the Pipfile as the special file nothing is left to answer; in the other cases
            // the regular Pipfile gives 3.11.
            const char *detected = std::string_view(name) == k_pipfile ? "" : "3.11";
            EXPECT_EQ(json::parse(outcome.report),
                      project(dir.path(), name, nullptr, detected, "Not a regular file"));
        }
    }
    temp_dir dir;
    // A directory gets the system's own reason, not the "Not a regular file" of the two kinds
    // above. It needs no child, as reading it fails at once.
    make_dirs(dir / k_pyproject);
    EXPECT_EQ(find_project(dir.path()),
              project(dir.path(), k_pyproject, nullptr, "", "Is a directory"));
}

// The search reads a directory's files as kavel_detect_version_from_dir
// does: a directory whose path does not fit is refused, not cut to a
// parent's path.
TEST(find_project, path_longer_than_1000_bytes_fails) {
    temp_dir dir;
    // Exactly at the limit, which still fits. With "/deeper" the path has 1007 bytes and is
    // refused.
    const std::string fits = kavel::test::path_of_length(dir.path(), 1000);
    make_dirs(fits + "/deeper");
    // Stands in the parent of the refused directory: if the path were cut to 1000 bytes, the
    // answer would be 3.10.4 and not a failure.
    write_project(fits, {"3.10.4\n", nullptr, nullptr});
    EXPECT_EQ(find_project(fits), project(fits, k_python_version, "3.10.4", "3.10.4"));

    // An error of another category is set first, so the checks below show that the call put its
    // own in place.
    kavel::set_error(kavel::error_category::internal, "earlier failure");
    EXPECT_STREQ(kavel_find_project_json((fits + "/deeper").c_str()), "");
    EXPECT_EQ(kavel_last_error(), "Project directory path is too long: " + fits + "/deeper");
    EXPECT_EQ(kavel_last_error_category(), KAVEL_ERROR_INVALID_ARGUMENT);

    // The path made absolute counts, not the text passed.
    char saved[PATH_MAX];
    ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(::chdir(fits.c_str()), 0);
    // The argument has 6 bytes, but from this working directory it stands for the same path of
    // 1007 bytes.
    const std::string relative = kavel_find_project_json("deeper");
    // Copied before the checks, which wait until the working directory is back.
    const std::string message = kavel_last_error();
    ASSERT_EQ(::chdir(saved), 0);
    EXPECT_EQ(relative, "");
    EXPECT_EQ(message, "Project directory path is too long: " + fits + "/deeper");
}

// A path need not be UTF-8 and a Pipfile value may hold any byte: the text
// is written all the same, U+FFFD standing for each invalid sequence.
// Bytes that are not UTF-8 are escaped as the installed list escapes them,
// so Python's surrogateescape reads the path back.
TEST(find_project, text_that_is_not_utf8_is_written_with_escaped_bytes) {
    temp_dir dir;
    const std::string project_dir = dir / "caf\xe9";
    make_dirs(project_dir);
    // The byte 0xff is not valid in UTF-8, and the value still has to count as a version and be
    // reported in full.
    write_project(project_dir, {nullptr, nullptr, "python_version = '3.1\xff'\n"});
    const std::string escaped = dir.path() + "/caf\\uDCE9";
    EXPECT_EQ(std::string(kavel_find_project_json(project_dir.c_str())),
              "{\"dir\":\"" + escaped + "\",\"file\":\"" + escaped +
                  "/Pipfile\",\"kind\":\"Pipfile\",\"request\":\"3.1\\uDCFF\",\"detected\":"
                  "\"3.1\\uDCFF\",\"unreadable\":null}");
    // Detection returns plain text and not JSON, so the byte comes through unchanged.
    EXPECT_STREQ(kavel_detect_version_from_dir(project_dir.c_str()), "3.1\xff");
}

TEST(find_project, needs_no_initialisation_and_keeps_the_last_error) {
    temp_dir dir;
    write_project(dir.path(), {nullptr, "requires-python = '>=3.10'\n", nullptr});
    // A marker for the check below: a search that succeeds must leave both the message and the
    // category alone.
    kavel::set_error(kavel::error_category::network, "earlier failure");
    EXPECT_EQ(find_project(dir.path())["request"], ">=3.10");
    // The search must not initialise the library by itself, so the flag is still 0 after it has
    // answered.
    EXPECT_EQ(kavel::s_initialized, 0);
    EXPECT_STREQ(kavel_last_error(), "earlier failure");
    EXPECT_EQ(kavel_last_error_category(), KAVEL_ERROR_NETWORK);
}

// The text is the function's own: detection's buffer is left as it was.
TEST(find_project, leaves_the_text_of_detection_alone) {
    temp_dir first;
    temp_dir second;
    write_project(first.path(), {"3.12.6\n", nullptr, nullptr});
    write_project(second.path(), {"3.9.1\n", nullptr, nullptr});
    // The pointer is kept and not copied: if the search wrote into the same buffer, it would read
    // 3.9.1 after the next line.
    const char *detected = kavel_detect_version_from_dir(first.path().c_str());
    EXPECT_EQ(find_project(second.path())["detected"], "3.9.1");
    EXPECT_STREQ(detected, "3.12.6");
}

}  // namespace
