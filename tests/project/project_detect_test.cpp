#include "project/project_detect.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "core/state.h"
#include "kavel.h"
#include "support/file_tree.h"
#include "support/temp_dir.h"
#include "support/working_dir_guard.h"

using kavel::test::make_dirs;
using kavel::test::temp_dir;
using kavel::test::write_file;

namespace {

// The project files of one directory; null means the file is absent.
struct project_files {
    const char *python_version;
    const char *pyproject;
    const char *pipfile;
};

void write_project(const std::string &dir, const project_files &files) {
    if (files.python_version) write_file(dir + "/.python-version", files.python_version);
    if (files.pyproject) write_file(dir + "/pyproject.toml", files.pyproject);
    if (files.pipfile) write_file(dir + "/Pipfile", files.pipfile);
}

std::string detect_in(const project_files &files) {
    temp_dir dir;
    write_project(dir.path(), files);
    return kavel_detect_version_from_dir(dir.path().c_str());
}

struct detect_case {
    const char *name;
    project_files files;
    const char *answer;
};

void expect_answers(const detect_case *begin, const detect_case *end) {
    for (const detect_case *c = begin; c != end; ++c) {
        SCOPED_TRACE(c->name);
        EXPECT_EQ(detect_in(c->files), c->answer);
    }
}

template <std::size_t N>
void expect_answers(const detect_case (&cases)[N]) {
    expect_answers(cases, cases + N);
}

constexpr detect_case k_example_lines[] = {
    {"plain version", {"3.12.6\n", nullptr, nullptr}, "3.12.6"},
    {"leading v", {"v3.11\n", nullptr, nullptr}, "3.11"},
    {"lower bound", {nullptr, "requires-python = '>=3.9'\n", nullptr}, "3.9"},
    {"range", {nullptr, "requires-python = '>=3.8,<4.0'\n", nullptr}, "3.8"},
    {"caret", {nullptr, "python = '^3.11'\n", nullptr}, "3.11"},
    {"compatible release", {nullptr, "requires-python = '~=3.10'\n", nullptr}, "3.10"},
    {"pyproject python_version", {nullptr, "python_version = '3.12'\n", nullptr}, "3.12"},
    {"not-equal", {nullptr, "requires-python = '!=3.0'\n", nullptr}, ""},
    {"Pipfile python_version", {nullptr, nullptr, "python_version = '3.11'\n"}, "3.11"},
    {"Pipfile full version", {nullptr, nullptr, "python_full_version = '3.11.4'\n"}, "3.11.4"},
    {"Pipfile wildcard", {nullptr, nullptr, "python_version = '*'\n"}, "*"},
    // Either kind of quote.
    {"double-quoted bound", {nullptr, "requires-python = \">=3.10\"\n", nullptr}, "3.10"},
    {"double-quoted Pipfile", {nullptr, nullptr, "python_version = \"3.11\"\n"}, "3.11"},
};

TEST(project_detect, example_lines_give_their_answers) {
    expect_answers(k_example_lines);
}

constexpr detect_case k_precedence[] = {
    {".python-version first",
     {"3.10.1\n", "requires-python = '>=3.9'\n", "python_version = '3.8'\n"},
     "3.10.1"},
    {"pyproject before Pipfile",
     {nullptr, "requires-python = '>=3.9'\n", "python_full_version = '3.8.1'\n"},
     "3.9"},
    {"comments and blank lines pass on",
     {"\n# pinned below\n   # indented\n\t\n", "requires-python = '>=3.9'\n", nullptr},
     "3.9"},
    {"a lone v decides with nothing",
     {"v\n", "requires-python = '>=3.9'\n", "python_version = '3.8'\n"},
     ""},
    {"pyproject without an answer passes on",
     {nullptr, "[project]\nname = 'demo'\nrequires-python = '!=3.0'\n",
      "python_full_version = '3.11.4'\n"},
     "3.11.4"},
    {"Pipfile full version when nothing earlier answers",
     {"# none\n", "[tool.black]\n", "[requires]\npython_full_version = \"3.12.2\"\n"},
     "3.12.2"},
    {"no project files", {nullptr, nullptr, nullptr}, ""},
};

TEST(project_detect, files_are_asked_in_order_and_the_first_answer_wins) {
    expect_answers(k_precedence);
}

constexpr detect_case k_python_version_lines[] = {
    {"trailing comment kept", {"3.11 # team default\n", nullptr, nullptr}, "3.11 # team default"},
    {"white space and CRLF", {"  \t3.12.1 \r\n", nullptr, nullptr}, "3.12.1"},
    {"only the first line", {"3.9\n3.10\n", nullptr, nullptr}, "3.9"},
    {"no final line break", {"3.13.0", nullptr, nullptr}, "3.13.0"},
};

TEST(project_detect, python_version_takes_the_first_real_line_whole) {
    expect_answers(k_python_version_lines);
}

constexpr detect_case k_pyproject_lines[] = {
    {"first line in file order",
     {nullptr, "python = \"^3.7\"\nrequires-python = \">=3.9\"\n", nullptr},
     "3.7"},
    {"requires-python before python_version in one line",
     {nullptr, "python_version = '3.8'; requires-python = '3.9'\n", nullptr},
     "3.9"},
    {"the found key needs an = after it",
     {nullptr, "python = '3.8'  # see requires-python\nrequires-python = '3.10'\n", nullptr},
     "3.10"},
    {"key inside a comment counts", {nullptr, "# requires-python = 3.6\n", nullptr}, "3.6"},
    {"empty token reads on",
     {nullptr, "requires-python = '!=3.0'\npython_version = '3.12'\n", nullptr},
     "3.12"},
    {"tab before =", {nullptr, "requires-python\t= '>=3.9'\n", nullptr}, "3.9"},
    {"tab after =", {nullptr, "requires-python =\t'>=3.9'\n", nullptr}, ""},
    {"python with two blanks before =", {nullptr, "python  = '3.9'\n", nullptr}, ""},
    {"token stops at other characters",
     {nullptr, "requires-python = '3.11.*'\n", nullptr},
     "3.11."},
    {"letters end the token", {nullptr, "python_version = 'v3.12a'\n", nullptr}, "3.12"},
    {"byte above 127",
     {nullptr,
      "requires-python = '\xc2\xb3"
      "3'\n",
      nullptr},
     ""},
    {"line ends while skipping", {nullptr, "requires-python = '>=", nullptr}, ""},
};

TEST(project_detect, pyproject_keys_and_token_rules) {
    expect_answers(k_pyproject_lines);
}

constexpr detect_case k_pipfile_lines[] = {
    {"empty value reads on",
     {nullptr, nullptr, "python_version = \"\"\npython_full_version = \"3.11.4\"\n"},
     "3.11.4"},
    {"first = of the whole line", {nullptr, nullptr, "x=1 python_version = '3.9'\n"}, "1"},
    {"stops at white space", {nullptr, nullptr, "python_version = 3.10 # pinned\n"}, "3.10"},
    {"any other character belongs",
     {nullptr, nullptr, "python_version = '>=3.9,<4'\n"},
     ">=3.9,<4"},
    {"no = on the line", {nullptr, nullptr, "python_version\n"}, ""},
    {"unrelated keys", {nullptr, nullptr, "[packages]\nrequests = '*'\n"}, ""},
};

TEST(project_detect, pipfile_keys_and_token_rules) {
    expect_answers(k_pipfile_lines);
}

TEST(project_detect, token_stops_after_63_characters) {
    const std::string digits(70, '1');
    const std::string expected = "3." + std::string(61, '1');
    EXPECT_EQ(detect_in({nullptr, ("requires-python = '3." + digits + "'\n").c_str(), nullptr}),
              expected);
    EXPECT_EQ(detect_in({nullptr, nullptr, ("python_version = '3." + digits + "'\n").c_str()}),
              expected);
}

// Line buffers of 256 and 512 bytes: at most 255 or 511 characters arrive at
// once, and the rest of a longer line is read as a line of its own.
TEST(project_detect, long_lines_arrive_in_pieces) {
    const std::string comment_255 = "#" + std::string(254, 'x');
    const std::string filler_511(511, ' ');
    const std::string key = "requires-python ";
    const std::string key_ends_piece = std::string(511 - key.size(), ' ') + key;
    const std::string cut_value = std::string(511 - 22, ' ') + "requires-python = '3.1";
    const std::string cut_pipfile = std::string(511 - 21, ' ') + "python_version = '3.1";
    ASSERT_EQ(key_ends_piece.size(), 511u);
    ASSERT_EQ(cut_value.size(), 511u);
    ASSERT_EQ(cut_pipfile.size(), 511u);

    const std::string python_version_tail = comment_255 + "3.12\n";
    const std::string version_255 = "3." + std::string(253, '1');
    const std::string python_version_whole = version_255 + "\n";
    const std::string python_version_break = comment_255 + "\n3.7\n";
    const std::string pyproject_tail = filler_511 + "requires-python = '>=3.9'\n";
    const std::string pyproject_split_key = key_ends_piece + "= '3.9'\n";
    const std::string pyproject_cut_value = cut_value + "2'\n";
    const std::string pipfile_cut_value = cut_pipfile + "2'\n";
    const detect_case cases[] = {
        {"tail of a long comment decides", {python_version_tail.c_str(), nullptr, nullptr}, "3.12"},
        {"255 characters are one piece",
         {python_version_whole.c_str(), nullptr, nullptr},
         version_255.c_str()},
        {"line break alone as a piece", {python_version_break.c_str(), nullptr, nullptr}, "3.7"},
        {"key in the second piece", {nullptr, pyproject_tail.c_str(), nullptr}, "3.9"},
        {"= beyond the first piece", {nullptr, pyproject_split_key.c_str(), nullptr}, ""},
        {"value cut at the piece end", {nullptr, pyproject_cut_value.c_str(), nullptr}, "3.1"},
        {"Pipfile value cut", {nullptr, nullptr, pipfile_cut_value.c_str()}, "3.1"},
    };
    expect_answers(cases);
}

TEST(project_detect, null_or_empty_dir_means_the_working_directory) {
    temp_dir dir;
    write_project(dir.path(), {nullptr, nullptr, "python_version = '3.11'\n"});
    kavel::test::working_dir_guard working_dir;
    ASSERT_TRUE(working_dir.enter(dir.path()));
    const std::string from_null = kavel_detect_version_from_dir(nullptr);
    const std::string from_empty = kavel_detect_version_from_dir("");
    EXPECT_EQ(from_null, "3.11");
    EXPECT_EQ(from_empty, "3.11");
}

TEST(project_detect, dir_is_cut_to_1000_characters) {
    temp_dir dir;
    std::string project = dir.path();
    while (project.size() < 1000)
        project += "/" + std::string(std::min<std::size_t>(100, 1000 - project.size() - 1), 'd');
    ASSERT_EQ(project.size(), 1000u);
    make_dirs(project);
    write_project(project, {"3.10.4\n", nullptr, nullptr});
    const std::string longer = project + "/not/here";
    EXPECT_STREQ(kavel_detect_version_from_dir(longer.c_str()), "3.10.4");
}

TEST(project_detect, needs_no_initialisation_and_keeps_the_last_error) {
    kavel::set_error("earlier failure");
    const std::string answer = detect_in({nullptr, "requires-python = '>=3.10'\n", nullptr});
    EXPECT_EQ(answer, "3.10");
    EXPECT_EQ(detect_in({nullptr, nullptr, nullptr}), "");
    EXPECT_EQ(kavel::s_initialized, 0);
    EXPECT_STREQ(kavel_last_error(), "earlier failure");
}

TEST(project_detect, answer_lives_in_one_buffer_until_the_next_call) {
    temp_dir first;
    temp_dir empty;
    write_project(first.path(), {"3.12.6\n", nullptr, nullptr});
    const char *answer = kavel_detect_version_from_dir(first.path().c_str());
    EXPECT_EQ(answer, kavel::s_detect_buf);
    EXPECT_STREQ(kavel_detect_version_from_dir(empty.path().c_str()), "");
    EXPECT_STREQ(answer, "");  // the next call empties the buffer
}

}  // namespace
