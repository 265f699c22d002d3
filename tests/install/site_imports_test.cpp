/*
 * Tests that a version's ._pth file gets an active import site line, first on plain text through
 * enable_import_site, then on disk through kavel_enable_pip. The disk tests fill a version
 * directory in the storage fixture's temporary root, make the C call, then compare file texts,
 * modes and directory entries. After a failure they look at kavel_last_error and at the old file,
 * which must still be whole. Cases that need a process limit or an unprivileged user run in a
 * forked child, so that neither stays with the test process.
 */
#include "install/site_imports.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "kavel.h"
#include "support/fault_child.h"
#include "support/storage_fixture.h"
#include "support/temp_dir.h"

namespace {

using kavel::test::exists;
using kavel::test::format;
using kavel::test::make_dirs;
using kavel::test::read_file;
using kavel::test::write_file;
using namespace std::string_literals;

// before is the whole file text given to the edit and after the whole text wanted back. Both are
// std::string and not char pointers, so that a NUL byte can stand in the middle of a case.
struct edit_case {
    const char *what;
    std::string before;
    std::string after;
};

// Where #import site or # import site occurs, its comment mark goes and white space at the end of
// the text is cut, so the final line feed is lost. Where only import site occurs, even inside a
// longer line or after two blanks, the text stays as it is. Otherwise the line is appended, after
// a line feed if the text is not empty and lacks one: abc becomes abc, line feed, import site,
// line feed.
const edit_case k_edits[] = {
    {"commented last line", "python312.zip\n.\n#import site\n", "python312.zip\n.\nimport site"},
    {"comment with a blank", "python312.zip\n# import site\n", "python312.zip\nimport site"},
    {"both forms: #import site wins", "# import site\n#import site\n",
     "# import site\nimport site"},
    {"trailing blank lines go", "a\n#import site\n\n  \n", "a\nimport site"},
    {"sitecustomize counts", "#import sitecustomize\nx\n", "import sitecustomize\nx"},
    {"already active", "python312.zip\nimport site\n", "python312.zip\nimport site\n"},
    {"inside a longer line", "# do not import site here\n", "# do not import site here\n"},
    {"two blanks match no form", "#  import site\n", "#  import site\n"},
    {"no final line feed", "abc", "abc\nimport site\n"},
    {"final line feed", "abc\n", "abc\nimport site\n"},
    {"empty", "", "import site\n"},
    {"NUL bytes are text", "a\0b\n#import site\n\0tail\n"s, "a\0b\nimport site\n\0tail"s},
    {"NUL before the append", "x\0y"s, "x\0y\nimport site\n"s},
};

// The order of the rules matters when one text fits several: with both commented forms present,
// #import site is edited even though # import site comes first, and the other line stays
// commented.
TEST(enable_import_site, edits_by_the_first_rule_that_applies) {
    for (const auto &c : k_edits) {
        SCOPED_TRACE(c.what);
        std::string text = c.before;
        kavel::enable_import_site(text);
        EXPECT_EQ(text, c.after);
    }
}

class enable_pip : public kavel::test::storage_fixture {
   protected:
    std::string pth(const std::string &file = "python312._pth") const {
        return version_dir("3.12.6") + "/" + file;
    }
    // Entries of the version directory, to show nothing else was left there.
    std::set<std::string> entries() const {
        std::set<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(version_dir("3.12.6")))
            names.insert(e.path().filename().string());
        return names;
    }
};

TEST_F(enable_pip, edits_the_path_file_and_creates_scripts) {
    install_dir("3.12.6");
    write_file(pth(), "python312.zip\n.\n#import site\n");
    ::chmod(pth().c_str(), 0640);

    ASSERT_EQ(kavel_enable_pip(" v3.12.6\n"), 0) << kavel_last_error();
    EXPECT_EQ(read_file(pth()), "python312.zip\n.\nimport site");
    EXPECT_TRUE(std::filesystem::is_directory(version_dir("3.12.6") + "/Scripts"));
    struct stat status {};
    ASSERT_EQ(::stat(pth().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(entries(), (std::set<std::string>{"python312._pth", "Scripts"}));

    // A second call finds the line active already and has to leave the text as it is, with no
    // second import site appended; an existing Scripts directory is no error either.
    ASSERT_EQ(kavel_enable_pip("3.12.6"), 0) << kavel_last_error();
    EXPECT_EQ(read_file(pth()), "python312.zip\n.\nimport site");
}

TEST_F(enable_pip, creates_the_path_file_the_version_would_read) {
    struct name_case {
        const char *version;
        const char *file;
    };
    // The file name takes the first two numbers of the version without their dot: 3.12.6 gives 312
    // and 3.9 gives 39. A name without numbers, such as latest, gives 00.
    constexpr name_case k_names[] = {
        {"3.12.6", "python312._pth"}, {"3.9", "python39._pth"}, {"latest", "python00._pth"}};
    for (const auto &c : k_names) {
        SCOPED_TRACE(c.version);
        install_dir(c.version);
        // A file named just ._pth has the suffix but nothing before it. It must be passed over,
        // both as the file to edit and as a reason not to create one.
        write_file(version_dir(c.version) + "/._pth", "never taken");
        ASSERT_EQ(kavel_enable_pip(c.version), 0) << kavel_last_error();
        EXPECT_EQ(read_file(version_dir(c.version) + "/" + c.file), "import site\n");
        EXPECT_EQ(read_file(version_dir(c.version) + "/._pth"), "never taken");
        EXPECT_TRUE(std::filesystem::is_directory(version_dir(c.version) + "/Scripts"));
    }
}

TEST_F(enable_pip, edits_only_the_first_path_file_listed) {
    install_dir("3.12.6");
    write_file(pth("a._pth"), "#import site\n");
    write_file(pth("b._pth"), "#import site\n");
    ASSERT_EQ(kavel_enable_pip("3.12.6"), 0) << kavel_last_error();
    // The order in which a directory lists its entries is not fixed, so either file may be the
    // edited one, but exactly one of them must be.
    const bool a_edited = read_file(pth("a._pth")) == "import site";
    const bool b_edited = read_file(pth("b._pth")) == "import site";
    EXPECT_NE(a_edited, b_edited);
    EXPECT_FALSE(exists(pth("python312._pth")));
}

TEST_F(enable_pip, keeps_a_long_path_file_and_its_nul_bytes_whole) {
    install_dir("3.12.6");
    // The NUL bytes would cut the text short if it passed through a C string, and the long runs
    // would show a read limited to a small fixed buffer.
    const std::string head =
        "python312.zip\n"s + std::string(10000, '\0') + "\n" + std::string(50000, 'x') + "\n";
    write_file(pth(), head + "#import site\n" + std::string(9000, 'y') + "\n");
    ASSERT_EQ(kavel_enable_pip("3.12.6"), 0) << kavel_last_error();
    EXPECT_EQ(read_file(pth()), head + "import site\n" + std::string(9000, 'y'));

    write_file(pth(), head);
    ASSERT_EQ(kavel_enable_pip("3.12.6"), 0) << kavel_last_error();
    EXPECT_EQ(read_file(pth()), head + "import site\n");
}

// The link stays and keeps naming its file; that file gets the edited text,
// as a write through the link would give it.
TEST_F(enable_pip, edits_the_file_a_linked_path_file_names) {
    install_dir("3.12.6");
    make_dirs(root() + "/shared");
    const std::string target = root() + "/shared/common._pth";
    write_file(target, "python312.zip\n#import site\n");
    ::chmod(target.c_str(), 0600);
    // A relative link is resolved from the directory that holds it, so ../../shared leads from the
    // version directory up to the root. Resolving it from the working directory would name another
    // file.
    ASSERT_EQ(::symlink("../../shared/common._pth", pth().c_str()), 0);

    ASSERT_EQ(kavel_enable_pip("3.12.6"), 0) << kavel_last_error();
    EXPECT_EQ(kavel::test::link_text(pth()), "../../shared/common._pth");
    EXPECT_EQ(read_file(target), "python312.zip\nimport site");
    struct stat status {};
    ASSERT_EQ(::stat(target.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(kavel::test::entries_of(root() + "/shared"), std::vector<std::string>{"common._pth"});

    // A link to nothing yet: the file it names is created.
    std::filesystem::remove(target);
    ASSERT_EQ(kavel_enable_pip("3.12.6"), 0) << kavel_last_error();
    EXPECT_EQ(read_file(target), "import site\n");
    EXPECT_EQ(kavel::test::link_text(pth()), "../../shared/common._pth");

    // A loop is refused and left alone.
    std::filesystem::remove(pth());
    ASSERT_EQ(::symlink("python312._pth", pth().c_str()), 0);
    EXPECT_EQ(kavel_enable_pip("3.12.6"), -1);
    EXPECT_EQ(kavel::test::link_text(pth()), "python312._pth");
}

// A full disk (here a file-size limit) fails the write of the new text: the
// path file keeps its old text whole and no temporary file stays.
TEST_F(enable_pip, a_write_that_runs_out_of_room_leaves_the_path_file_whole) {
    install_dir("3.12.6");
    const std::string text = std::string(100000, 'x') + "\n#import site\n";
    write_file(pth(), text);
    // The limit of 65536 bytes is below the new text of about 100000, so the write has to fail
    // part way. It is set in a child because it applies to the whole process.
    kavel::test::forked_child child([&] {
        if (!kavel::test::limit_file_size(64 * 1024)) return 2;
        kavel_init(root().c_str());
        kavel::test::report_to_parent(std::to_string(kavel_enable_pip("3.12.6")) + " " +
                                      kavel_last_error());
        return 0;
    });
    const auto outcome = child.wait();
    EXPECT_EQ(outcome.report, format("-1 Failed to write to %s", pth().c_str()));
    EXPECT_EQ(read_file(pth()), text);
    EXPECT_EQ(entries(), (std::set<std::string>{"python312._pth", "Scripts"}));
}

TEST_F(enable_pip, refuses_empty_names) {
    for (const char *name : {static_cast<const char *>(nullptr), "", "v", "  \t"}) {
        SCOPED_TRACE(name ? name : "(null)");
        EXPECT_EQ(kavel_enable_pip(name), -1);
        EXPECT_LAST_ERROR("Version cannot be empty");
    }
    EXPECT_TRUE(std::filesystem::is_empty(versions_dir()));
}

TEST_F(enable_pip, refuses_versions_without_a_directory_of_their_own) {
    install_dir("3.12.6/Lib");
    // 3.12.6/Lib really exists, so a bare test for existence would accept it; it is refused
    // because a version is a single directory directly below the versions directory. Without that
    // rule .. would create Scripts in the storage root and . in the versions directory, which the
    // checks after the loop would show.
    for (const char *name : {"3.11.9", "..", ".", "a/b", "3.12.6/Lib", "3.12.6\\Lib"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(kavel_enable_pip(name), -1);
        EXPECT_LAST_ERROR("Version directory not found: %s", version_dir(name).c_str());
    }
    EXPECT_FALSE(exists(root() + "/Scripts"));
    EXPECT_FALSE(exists(versions_dir() + "/Scripts"));
    EXPECT_FALSE(exists(version_dir("3.12.6/Lib/Scripts")));
    EXPECT_FALSE(exists(version_dir("3.12.6/Scripts")));
}

TEST_F(enable_pip, leaves_a_path_file_it_cannot_read_untouched) {
    install_dir("3.12.6");
    make_dirs(pth() + "/inside");  // a directory: it opens, but reading fails
    EXPECT_EQ(kavel_enable_pip("3.12.6"), -1);
    EXPECT_LAST_ERROR("Failed to read %s", pth().c_str());
    EXPECT_TRUE(exists(pth() + "/inside"));
}

// Runs body in a child process that has become the unprivileged user
// "nobody" (permission bits do not stop root); true when body returned true.
bool as_nobody(const std::function<bool()> &body) {
    const pid_t child = ::fork();
    if (child == 0) {
        // The order is fixed: once setuid has given up root, the process may no longer change its
        // groups or its group id.
        const bool dropped =
            ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0;
        ::_exit(dropped && body() ? 0 : 1);
    }
    int status = 0;
    // A failed fork, a child killed by a signal and a failed drop of privileges count as false
    // too, so true means that the body ran and agreed.
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// The child reports what it saw on stderr, since assertions stay in it.
bool fails_with(const std::string &root, const std::string &expected) {
    kavel_init(root.c_str());
    if (kavel_enable_pip("3.12.6") == -1 && expected == kavel_last_error()) return true;
    std::fprintf(stderr, "last error: %s\nexpected:   %s\n", kavel_last_error(), expected.c_str());
    return false;
}

class enable_pip_unprivileged : public enable_pip {
   protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to nobody";
        enable_pip::SetUp();
        ::chmod(root().c_str(), 0755);  // let nobody through the temporary root
        install_dir("3.12.6");
        ::chmod(version_dir("3.12.6").c_str(), 0755);  // nobody may not write here
    }
};

TEST_F(enable_pip_unprivileged, an_unreadable_path_file_stays_as_it_was) {
    write_file(pth(), "#import site\n");
    ::chmod(pth().c_str(), 0222);
    EXPECT_TRUE(
        as_nobody([&] { return fails_with(root(), format("Failed to read %s", pth().c_str())); }));
    EXPECT_EQ(read_file(pth()), "#import site\n");
}

TEST_F(enable_pip_unprivileged, a_path_file_that_cannot_be_written_stays_as_it_was) {
    // The directory's mode alone does not decide the outcome: under mode 0777 a rename could
    // replace the file even though its own mode 0644 forbids nobody to write. The file's mode has
    // to be honoured as well.
    struct write_case {
        const char *what;
        bool file_exists;
        mode_t dir_mode;
    };
    // The order of the cases matters. The first one runs while nobody may write to the directory
    // and so creates Scripts there; the loop removes only the path file, and the later cases, in a
    // directory closed to nobody, count on Scripts being present.
    constexpr write_case k_cases[] = {
        {"read-only file in a writable directory", true, 0777},
        {"read-only file and directory", true, 0755},
        {"no file, read-only directory", false, 0755},
    };
    for (const auto &c : k_cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(pth());
        ::chmod(version_dir("3.12.6").c_str(), c.dir_mode);
        if (c.file_exists) {
            write_file(pth(), "#import site\n");
            ::chmod(pth().c_str(), 0644);
        }
        EXPECT_TRUE(as_nobody(
            [&] { return fails_with(root(), format("Failed to write to %s", pth().c_str())); }));
        if (c.file_exists) {
            EXPECT_EQ(read_file(pth()), "#import site\n");
        }
        EXPECT_EQ(entries().count("python312._pth"), c.file_exists ? 1u : 0u);
        EXPECT_EQ(entries().size(), c.file_exists ? 2u : 1u);  // and Scripts: no temporary left
    }
}

// No temporary file can be made beside it, and rewriting it in place could
// leave it cut short: it stays as it was.
TEST_F(enable_pip_unprivileged, a_writable_path_file_in_a_read_only_directory_stays_as_it_was) {
    write_file(pth(), "#import site\n");
    ::chmod(pth().c_str(), 0666);
    // Scripts is made beforehand because nobody could not create it in a directory of mode 0755.
    make_dirs(version_dir("3.12.6") + "/Scripts");
    EXPECT_TRUE(as_nobody(
        [&] { return fails_with(root(), format("Failed to write to %s", pth().c_str())); }));
    EXPECT_EQ(read_file(pth()), "#import site\n");
    EXPECT_EQ(entries(), (std::set<std::string>{"python312._pth", "Scripts"}));
}

}  // namespace
