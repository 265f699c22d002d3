/*
 * Runs kavel_detect_version_from_dir on small project directories built on disk and compares the
 * version text it gives back. The plain cases are tables of rows: expect_answers walks a table and
 * hands each row's files to detect_in, which writes them into a fresh directory and copies the
 * answer out. Tests that need odd bytes, special files, a set working directory or the returned
 * pointer itself build their directories by hand. A row lists its texts as .python-version,
 * pyproject.toml, Pipfile, which is also the order in which detection asks them.
 */
#include "project/project_detect.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <iterator>
#include <string>

#include "core/state.h"
#include "kavel.h"
#include "support/fault_child.h"
#include "support/file_tree.h"
#include "support/project_files.h"
#include "support/temp_dir.h"
#include "support/working_dir_guard.h"

using kavel::test::project_files;
using kavel::test::special_file;
using kavel::test::temp_dir;
using kavel::test::write_file;
using kavel::test::write_project;

namespace {

// Returns a std::string rather than the pointer it got: the answer sits in one shared buffer that
// the next call overwrites. The copy is made before dir goes out of scope.
std::string detect_in(const project_files &files) {
    temp_dir dir;
    write_project(dir.path(), files);
    return kavel_detect_version_from_dir(dir.path().c_str());
}

// Holds bare pointers, so the tables can be constexpr. A row built at run time borrows its texts,
// and the strings behind them must outlive it. An answer of "" means that no version was named.
struct detect_case {
    const char *name;
    project_files files;
    const char *answer;
};

// The trace puts the row's name into a failure message, and EXPECT lets the remaining rows run
// after a failed one. The comparison is by text, since detect_in gives a std::string.
void expect_answers(const detect_case *begin, const detect_case *end) {
    for (const detect_case *c = begin; c != end; ++c) {
        SCOPED_TRACE(c->name);
        EXPECT_EQ(detect_in(c->files), c->answer);
    }
}

// Deduces the row count from the array, so a table can grow without a number to keep in step.
template <std::size_t N>
void expect_answers(const detect_case (&cases)[N]) {
    expect_answers(cases, cases + N);
}

// One row for each common way to write a version. An operator in front is skipped and the first
// number is taken as it stands: '>=3.8,<4.0' gives 3.8, with no search for the highest match.
// '!=3.0' gives nothing, because an exclusion is not skipped like the other operators. A Pipfile
// value may be a bare "*".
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

// A file passes the question on when it yields no answer, but .python-version has a case of its
// own: a file of comments and blank lines passes on, while a line holding just "v" counts as its
// answer, empty as it is, and the later files are not used.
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

// White space is trimmed at both ends, including the CR of a CRLF, but nothing inside the line is
// cut, so "3.11 # team default" comes back with its comment.
constexpr detect_case k_python_version_lines[] = {
    {"trailing comment kept", {"3.11 # team default\n", nullptr, nullptr}, "3.11 # team default"},
    {"white space and CRLF", {"  \t3.12.1 \r\n", nullptr, nullptr}, "3.12.1"},
    {"only the first line", {"3.9\n3.10\n", nullptr, nullptr}, "3.9"},
    {"no final line break", {"3.13.0", nullptr, nullptr}, "3.13.0"},
};

TEST(project_detect, python_version_takes_the_first_real_line_whole) {
    expect_answers(k_python_version_lines);
}

// Keys are tried in a fixed order within a line, and the = is looked for after the key that was
// found. So "python = '3.8'  # see requires-python" gives nothing: requires-python is found first
// and no = follows it. The token takes digits and dots, hence '3.11.*' gives "3.11." with its last
// dot. The literal with the bytes C2 B3 is split in two because a hex escape would otherwise
// swallow the 3 after it.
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

// Looser than pyproject.toml: the value starts after the first = of the whole line, even one
// before the key, so "x=1 python_version = '3.9'" gives "1". The token then runs to a quote or
// white space and keeps operators and commas.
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
    // The value is 72 characters long, "3." and 70 digits; 63 of them remain, "3." and 61 digits.
    const std::string expected = "3." + std::string(61, '1');
    // The temporary string behind c_str() lives until the end of the full expression, which covers
    // the whole detect_in call.
    EXPECT_EQ(detect_in({nullptr, ("requires-python = '3." + digits + "'\n").c_str(), nullptr}),
              expected);
    EXPECT_EQ(detect_in({nullptr, nullptr, ("python_version = '3." + digits + "'\n").c_str()}),
              expected);
}

// Lines are read whole, however long: no tail of a long line is read as a
// line of its own.
TEST(project_detect, long_lines_are_read_whole) {
    const std::string comment_300 = "#" + std::string(299, 'x');
    const std::string filler_600(600, ' ');
    const std::string python_version_tail = comment_300 + "3.12\n";
    const std::string python_version_after = comment_300 + "\n3.7\n";
    // Two characters and 253 digits make 255, the longest answer that comes back uncut. The
    // 300-character line below must be cut to this same text.
    const std::string version_255 = "3." + std::string(253, '1');
    const std::string python_version_255 = version_255 + "\n";
    const std::string python_version_300 = "3." + std::string(298, '1') + "\n";
    const std::string pyproject_late_key = filler_600 + "requires-python = '>=3.9'\n";
    // Puts the key at offset 600 and its = at offset 1216, so the two are far apart as well as far
    // into the line.
    const std::string pyproject_late_equals =
        filler_600 + "requires-python " + filler_600 + "= '3.9'\n";
    const std::string pyproject_late_value = filler_600 + "requires-python = '3.12'\n";
    const std::string pipfile_late_value = filler_600 + "python_version = '3.12'\n";
    // The rows point into the strings above, so those have to be named variables that live as long
    // as the array.
    const detect_case cases[] = {
        {"a long comment's tail is no version",
         {python_version_tail.c_str(), "requires-python = '>=3.9'\n", nullptr},
         "3.9"},
        {"the line after a long comment", {python_version_after.c_str(), nullptr, nullptr}, "3.7"},
        {"255 characters", {python_version_255.c_str(), nullptr, nullptr}, version_255.c_str()},
        {"a longer version line is cut by the answer's size",
         {python_version_300.c_str(), nullptr, nullptr},
         version_255.c_str()},
        {"key far into the line", {nullptr, pyproject_late_key.c_str(), nullptr}, "3.9"},
        {"= far after the key", {nullptr, pyproject_late_equals.c_str(), nullptr}, "3.9"},
        {"pyproject value far into the line",
         {nullptr, pyproject_late_value.c_str(), nullptr},
         "3.12"},
        {"Pipfile value far into the line", {nullptr, nullptr, pipfile_late_value.c_str()}, "3.12"},
    };
    expect_answers(cases);
}

// A NUL byte ends what is read of its line; the next line starts after the
// line break.
TEST(project_detect, nul_byte_ends_the_text_of_its_line) {
    temp_dir dir;
    // The explicit length keeps the NUL, at which a plain literal would end. The first line is
    // thus empty and passed over, and 3.9 behind the NUL is not seen.
    write_file(dir / ".python-version", std::string("\0 3.9\n3.10\n", 11));
    write_file(dir / "pyproject.toml", std::string("requires-python\0 = '3.8'\n", 25));
    EXPECT_STREQ(kavel_detect_version_from_dir(dir.path().c_str()), "3.10");
    ::unlink((dir / ".python-version").c_str());
    // With .python-version gone, pyproject.toml is asked. Its line ends at the NUL, right after
    // the key, so there is no = and no answer.
    EXPECT_STREQ(kavel_detect_version_from_dir(dir.path().c_str()), "");
}

// At most k_project_file_read_limit bytes of a file are read.
TEST(project_detect, reads_a_bounded_part_of_each_file) {
    // Filled with whole comment lines until the limit is reached or just passed, so a version
    // appended after them starts outside the part that is read.
    std::string comments;
    while (comments.size() < kavel::k_project_file_read_limit) comments += "# padding\n";
    const std::string beyond = comments + "3.12\n";
    // Dropping 20 bytes removes two whole padding lines of 10 bytes. The 5 bytes of "3.12\n" then
    // fit below the limit, even if the last padding line went past it.
    const std::string within = comments.substr(0, comments.size() - 20) + "3.12\n";
    ASSERT_LE(within.size(), kavel::k_project_file_read_limit);
    EXPECT_EQ(detect_in({beyond.c_str(), "requires-python = '>=3.9'\n", nullptr}), "3.9");
    EXPECT_EQ(detect_in({within.c_str(), "requires-python = '>=3.9'\n", nullptr}), "3.12");
}

// A FIFO would wait for a writer and /dev/zero never ends: a project file
// that is not a regular file names no version, and the next file is asked.
// Each directory holds one such file and regular ones after it; the child's
// wait is bounded, so a hang fails the test instead of stalling it.
TEST(project_detect, file_that_is_not_regular_is_passed_over_at_once) {
    // Indexed like k_project_file_names. The first entry stays unused, because the regular files
    // start one place after the special one.
    constexpr const char *k_after[] = {nullptr, "requires-python = '>=3.9'\n",
                                       "python_version = '3.11'\n"};
    // The answer when the special file stands at this index: at 0, pyproject.toml is the next to
    // answer with 3.9; at 2, nothing comes after the Pipfile, so the answer is empty.
    constexpr const char *k_answer_after[] = {"3.9", "3.11", ""};
    for (const auto kind : {special_file::fifo, special_file::link_to_dev_zero}) {
        for (std::size_t special = 0; special < std::size(kavel::k_project_file_names); ++special) {
            SCOPED_TRACE(std::string(kavel::test::name_of(kind)) + " as " +
                         kavel::k_project_file_names[special]);
            temp_dir dir;
            kavel::test::make_special_file(dir / kavel::k_project_file_names[special], kind);
            for (std::size_t later = special + 1; later < std::size(k_after); ++later)
                write_file(dir / kavel::k_project_file_names[later], k_after[later]);
            kavel::test::forked_child child([&] {
                kavel::test::report_to_parent(kavel_detect_version_from_dir(dir.path().c_str()));
                return 0;
            });
            const auto outcome = child.wait();
            // The report means something only if the child came to its end by itself, so any other
            // outcome stops the test here.
            ASSERT_EQ(outcome.how, kavel::test::child_end::exited);
            EXPECT_EQ(outcome.report, k_answer_after[special]);
        }
    }
}

TEST(project_detect, null_or_empty_dir_means_the_working_directory) {
    temp_dir dir;
    write_project(dir.path(), {nullptr, nullptr, "python_version = '3.11'\n"});
    kavel::test::working_dir_guard working_dir;
    ASSERT_TRUE(working_dir.enter(dir.path()));
    // Copied into a string at once, since the second call reuses the buffer and would hide a wrong
    // first answer.
    const std::string from_null = kavel_detect_version_from_dir(nullptr);
    const std::string from_empty = kavel_detect_version_from_dir("");
    EXPECT_EQ(from_null, "3.11");
    EXPECT_EQ(from_empty, "3.11");
}

// A directory text that does not fit is refused: the file of a shorter
// directory (the cut text) is never read in its place.
TEST(project_detect, dir_longer_than_1000_bytes_reads_nothing) {
    temp_dir dir;
    // Exactly 1000 bytes, the longest directory text that is accepted. Adding "/deeper" makes
    // 1007, and cutting that back to 1000 would name this directory again.
    const std::string project = kavel::test::path_of_length(dir.path(), 1000);
    kavel::test::make_dirs(project + "/deeper");
    write_project(project, {"3.10.4\n", nullptr, nullptr});
    write_project(project + "/deeper", {"3.12.1\n", nullptr, nullptr});
    EXPECT_STREQ(kavel_detect_version_from_dir(project.c_str()), "3.10.4");
    // An answer of 3.10.4 here would mean the text was cut, and 3.12.1 that the long path was
    // read.
    EXPECT_STREQ(kavel_detect_version_from_dir((project + "/deeper").c_str()), "");
}

TEST(project_detect, needs_no_initialisation_and_keeps_the_last_error) {
    // Plants an error that both a successful and an empty detection below must leave in place.
    kavel::set_error(kavel::error_category::internal, "earlier failure");
    const std::string answer = detect_in({nullptr, "requires-python = '>=3.10'\n", nullptr});
    EXPECT_EQ(answer, "3.10");
    EXPECT_EQ(detect_in({nullptr, nullptr, nullptr}), "");
    // Holds only if nothing earlier in the same process has initialised the library.
    EXPECT_EQ(kavel::s_initialized, 0);
    EXPECT_STREQ(kavel_last_error(), "earlier failure");
}

TEST(project_detect, answer_lives_in_one_buffer_until_the_next_call) {
    temp_dir first;
    temp_dir empty;
    write_project(first.path(), {"3.12.6\n", nullptr, nullptr});
    const char *answer = kavel_detect_version_from_dir(first.path().c_str());
    // Compares addresses, not text: the caller gets the shared buffer itself and has nothing to
    // free.
    EXPECT_EQ(answer, kavel::s_detect_buf);
    EXPECT_STREQ(kavel_detect_version_from_dir(empty.path().c_str()), "");
    EXPECT_STREQ(answer, "");  // the next call empties the buffer
}

}  // namespace
