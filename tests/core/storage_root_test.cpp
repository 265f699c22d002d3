// Which root the library works on (the argument, KAVEL_ROOT, the home
// default) and kavel_init_root's checks of it, through the C interface.
#include "core/storage_root.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "core/state.h"
#include "kavel.h"
#include "support/fault_child.h"
#include "support/file_tree.h"
#include "support/message_format.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

using kavel::test::exists;
using kavel::test::format;
using kavel::test::make_dirs;
using kavel::test::scoped_env;
using kavel::test::temp_dir;
using kavel::test::write_file;

// True only when the root, versions and downloads are all directories. stat follows links, so a
// link to a directory counts as one.
bool has_tree(const std::string &root) {
    for (const std::string &dir : {root, root + "/versions", root + "/downloads"}) {
        struct stat status;
        if (::stat(dir.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return false;
    }
    return true;
}

// The working directory for one test, put back after it.
class working_directory {
   public:
    // A failed getcwd leaves saved_ empty, and the destructor then stays where it is. The check is
    // an EXPECT because gtest's fatal assertions return from the function and cannot be used in a
    // constructor.
    explicit working_directory(const std::string &dir) {
        char buf[4096];
        if (::getcwd(buf, sizeof buf)) saved_ = buf;
        EXPECT_EQ(::chdir(dir.c_str()), 0) << dir;
    }
    ~working_directory() {
        if (!saved_.empty()) {
            EXPECT_EQ(::chdir(saved_.c_str()), 0);
        }
    }
    working_directory(const working_directory &) = delete;
    working_directory &operator=(const working_directory &) = delete;

   private:
    std::string saved_;
};

// Gives each test a HOME below its own temporary directory and no KAVEL_ROOT, so the real home is
// never touched. The members depend on their order: home_ is built from dir_, and home_env_ from
// home_. The home directory itself is not created here; tests that need it call make_dirs.
// TearDown runs before the members are destroyed, so the library lets go of the root while the
// directory and the environment are still in place.
class chosen_root : public ::testing::Test {
   protected:
    void TearDown() override { kavel_cleanup(); }
    // Copies the text at once, since the next kavel_path call rewrites it.
    std::string root_in_use() const { return kavel_path(KAVEL_PATH_ROOT, nullptr); }

    temp_dir dir_;
    const std::string home_ = dir_ / "home";
    scoped_env home_env_{"HOME", home_};
    scoped_env root_env_{"KAVEL_ROOT", std::nullopt};
};

struct root_case {
    const char *name;
    std::optional<std::string> argument;    // passed to kavel_init; nullopt: NULL
    std::optional<std::string> kavel_root;  // KAVEL_ROOT
    std::string expected;                   // below the working directory unless absolute
};

TEST_F(chosen_root, kavel_init_takes_the_argument_then_kavel_root_then_the_home_default) {
    make_dirs(home_);
    make_dirs(dir_ / "work");
    const std::string work = dir_ / "work";
    const std::string abs = dir_.path();
    // An argument is kept byte for byte, while KAVEL_ROOT is made absolute and tidied:
    // "./a//b/./c/" becomes work/a/b/c. The ".." stays, because where a is a link, a/../b need not
    // be b. An empty argument counts as none, as the tidied row shows, and "~" is expanded only as
    // the first component. The rows share one work directory, so work/a already exists when a/../b
    // is reached.
    const root_case k_cases[] = {
        {"argument as passed", "given//./", "other", "given//./"},
        {"argument absolute", abs + "/given", "other", abs + "/given"},
        {"KAVEL_ROOT relative", std::nullopt, "store", work + "/store"},
        {"KAVEL_ROOT tidied", "", "./a//b/./c/", work + "/a/b/c"},
        {"KAVEL_ROOT keeps ..", std::nullopt, "a/../b", work + "/a/../b"},
        {"KAVEL_ROOT absolute", std::nullopt, abs + "//elsewhere/", abs + "/elsewhere"},
        {"KAVEL_ROOT with ~/", std::nullopt, "~/kr", home_ + "/kr"},
        {"KAVEL_ROOT ~ alone", std::nullopt, "~", home_},
        {"KAVEL_ROOT ~ inside", std::nullopt, "x/~/y", work + "/x/~/y"},
        {"KAVEL_ROOT empty", std::nullopt, "", home_ + "/.quendrel-kavel"},
        {"KAVEL_ROOT unset", std::nullopt, std::nullopt, home_ + "/.quendrel-kavel"},
    };
    const working_directory in_work(work);
    for (const auto &c : k_cases) {
        SCOPED_TRACE(c.name);
        // Hides the fixture's setting for one row only; nullopt takes the variable out of the
        // environment, which is a different case from an empty value.
        const scoped_env root_env("KAVEL_ROOT", c.kavel_root);
        EXPECT_EQ(kavel_init(c.argument ? c.argument->c_str() : nullptr), 0);
        EXPECT_EQ(root_in_use(), c.expected);
        // Only the row with the relative argument expects a relative root; it is looked up below
        // work, where the test is running.
        EXPECT_TRUE(has_tree(c.expected.starts_with('/') ? c.expected : work + "/" + c.expected));
        // Ends the row's session, so the next kavel_init has to choose its root afresh.
        kavel_cleanup();
    }
    // "~" never became a directory of its own name.
    EXPECT_FALSE(exists(work + "/~"));
}

TEST_F(chosen_root, a_relative_kavel_root_is_made_absolute_once_at_init) {
    make_dirs(dir_ / "first");
    make_dirs(dir_ / "second");
    const scoped_env root_env("KAVEL_ROOT", "store");
    {
        // The block ends before the second directory is entered, so in_first has already put the
        // old directory back when in_second saves it. A root resolved at each use instead of at
        // init would now turn up below second.
        const working_directory in_first(dir_ / "first");
        kavel_init(nullptr);
    }
    const working_directory in_second(dir_ / "second");
    // Made by hand so that kavel_use has a version to point the current link at; the link then
    // holds the full path below first.
    make_dirs(dir_ / "first/store/versions/3.12.6");
    ASSERT_EQ(kavel_use("3.12.6"), 0) << kavel_last_error();
    EXPECT_EQ(kavel::test::link_text(dir_ / "first/store/current"),
              dir_ / "first/store/versions/3.12.6");
    EXPECT_FALSE(exists(dir_ / "second/store"));
}

TEST_F(chosen_root, the_ensure_rule_honours_kavel_root) {
    make_dirs(home_);
    const scoped_env root_env("KAVEL_ROOT", dir_ / "from-env");
    // No kavel_init comes before this: the listing itself initialises the library. The home
    // directory exists, so the missing default root below shows that it was not chosen, not that
    // it could not be made.
    EXPECT_STREQ(kavel_list_installed_json(), "[]");
    EXPECT_TRUE(has_tree(dir_ / "from-env"));
    EXPECT_FALSE(exists(home_ + "/.quendrel-kavel"));
}

// kavel_init_root: the root made absolute, created or checked.
class init_root : public chosen_root {
   protected:
    // The call under test is evaluated as the argument result, before this body runs, so the error
    // getters read what that call left. The cause is the system's text alone, or "" when no system
    // call was to blame.
    void expect_failure(int result, int category, const std::string &message,
                        const char *cause) const {
        EXPECT_EQ(result, -1);
        EXPECT_EQ(kavel_last_error_category(), category);
        EXPECT_EQ(std::string(kavel_last_error()), message);
        EXPECT_STREQ(kavel_last_error_cause(), cause);
    }
};

TEST_F(init_root, creates_the_tree_and_makes_the_root_absolute) {
    make_dirs(dir_ / "work");
    make_dirs(dir_ / "partial/versions");
    const working_directory in_work(dir_ / "work");
    struct create_case {
        const char *name;
        std::string argument;
        std::string root;
    };
    // Unlike kavel_init, kavel_init_root does not keep a relative argument as passed: "./rel//x/"
    // run in work gives work/rel/x.
    const create_case k_cases[] = {
        {"new, below an existing directory", dir_ / "new", dir_ / "new"},
        {"new, with missing parents", dir_ / "a/b/c", dir_ / "a/b/c"},
        {"relative, tidied", "./rel//x/", dir_ / "work/rel/x"},
        {"existing, one directory missing", dir_ / "partial", dir_ / "partial"},
    };
    for (const auto &c : k_cases) {
        SCOPED_TRACE(c.name);
        // A planted error must be gone after success: kavel_init_root clears the last error, where
        // kavel_path leaves it.
        kavel::set_error(kavel::error_category::internal, "earlier failure");
        EXPECT_EQ(kavel_init_root(c.argument.c_str(), 0), 0) << kavel_last_error();
        EXPECT_STREQ(kavel_last_error(), "");
        EXPECT_EQ(kavel_last_error_category(), KAVEL_ERROR_NONE);
        EXPECT_EQ(root_in_use(), c.root);
        EXPECT_TRUE(has_tree(c.root));
        // Again on the same tree: nothing to create, still fine.
        EXPECT_EQ(kavel_init_root(c.argument.c_str(), 0), 0) << kavel_last_error();
    }
}

TEST_F(init_root, takes_kavel_root_and_the_home_default_as_kavel_init_does) {
    make_dirs(home_);
    EXPECT_EQ(kavel_init_root(nullptr, 0), 0);
    EXPECT_EQ(root_in_use(), home_ + "/.quendrel-kavel");
    // Set only now, so the call above saw no KAVEL_ROOT. The next one replaces the root in use
    // without a kavel_cleanup between them, and its empty argument counts as none.
    const scoped_env root_env("KAVEL_ROOT", "~/kr");
    EXPECT_EQ(kavel_init_root("", 0), 0);
    EXPECT_EQ(root_in_use(), home_ + "/kr");
    EXPECT_TRUE(has_tree(home_ + "/kr"));
}

TEST_F(init_root, refuses_roots_that_cannot_hold_the_tree) {
    const std::string file = dir_ / "file";
    write_file(file, "in the way");
    make_dirs(dir_ / "odd");
    write_file(dir_ / "odd/downloads", "");
    // Grows past 600 bytes, so the root is over the limit of 511 by a wide margin and the cut at
    // 511 can be told from the whole.
    std::string long_root = dir_.path();
    while (long_root.size() < 600) long_root += "/segment";
    struct refuse_case {
        const char *name;
        std::string argument;
        int flags;
        int category;
        std::string message;
        const char *cause;
    };
    // The length is the library's own rule, hence the configuration category and the empty cause;
    // the other rows carry the system's reason. The same file is refused with different words by
    // flag: not writable when the tree is to be made, not readable for KAVEL_ROOT_READ_ONLY.
    const refuse_case k_cases[] = {
        {"a file", file, 0, KAVEL_ERROR_FILE_SYSTEM,
         format("storage root %s is not a writable directory: Not a directory", file.c_str()),
         "Not a directory"},
        {"below a file", file + "/below", 0, KAVEL_ERROR_FILE_SYSTEM,
         format("storage root %s/below is not a writable directory: Not a directory", file.c_str()),
         "Not a directory"},
        {"a file for downloads", dir_ / "odd", 0, KAVEL_ERROR_FILE_SYSTEM,
         format("storage root %s has no usable downloads directory: Not a directory",
                (dir_ / "odd").c_str()),
         "Not a directory"},
        {"too long", long_root, 0, KAVEL_ERROR_CONFIGURATION,
         format("storage root %s is too long: at most 511 bytes", long_root.c_str()), ""},
        // A reader needs no writable directory: the root cannot be read.
        {"a file, read-only", file, KAVEL_ROOT_READ_ONLY, KAVEL_ERROR_FILE_SYSTEM,
         format("storage root %s cannot be read: Not a directory", file.c_str()),
         "Not a directory"},
        {"below a file, read-only", file + "/below", KAVEL_ROOT_READ_ONLY, KAVEL_ERROR_FILE_SYSTEM,
         format("storage root %s/below cannot be read: Not a directory", file.c_str()),
         "Not a directory"},
        {"too long, read-only", long_root, KAVEL_ROOT_READ_ONLY, KAVEL_ERROR_CONFIGURATION,
         format("storage root %s is too long: at most 511 bytes", long_root.c_str()), ""},
    };
    for (const auto &c : k_cases) {
        SCOPED_TRACE(c.name);
        expect_failure(kavel_init_root(c.argument.c_str(), c.flags), c.category, c.message,
                       c.cause);
        // Initialised on that root all the same, cut as kavel_init cuts it.
        EXPECT_EQ(kavel::s_initialized, 1);
        // substr leaves the short roots whole and cuts only the long one, so a caller that ignores
        // the -1 goes on with the first 511 bytes of its path.
        EXPECT_EQ(root_in_use(), c.argument.substr(0, 511));
    }
    // The cut path is remembered but never created.
    EXPECT_FALSE(exists(long_root.substr(0, 511)));
    EXPECT_EQ(kavel::test::read_file(file), "in the way");
}

// With KAVEL_ROOT_READ_ONLY a missing root is a success that reads as empty. The check on
// "missing", the topmost absent parent, comes after the listing and the current version were asked
// for, so it covers those calls too. A root that exists but is bare gets no versions or downloads
// either.
TEST_F(init_root, read_only_creates_nothing_and_a_missing_root_lists_nothing) {
    const std::string root = dir_ / "missing/deep/root";
    EXPECT_EQ(kavel_init_root(root.c_str(), KAVEL_ROOT_READ_ONLY), 0) << kavel_last_error();
    EXPECT_EQ(root_in_use(), root);
    EXPECT_STREQ(kavel_list_installed_json(), "[]");
    EXPECT_STREQ(kavel_get_current_version(), "");
    EXPECT_FALSE(exists(dir_ / "missing"));

    make_dirs(dir_ / "bare");
    EXPECT_EQ(kavel_init_root((dir_ / "bare").c_str(), KAVEL_ROOT_READ_ONLY), 0);
    EXPECT_TRUE(kavel::test::entries_of(dir_ / "bare").empty());
}

// Another user's root: this one may read it but not write it.
TEST_F(init_root, a_root_this_user_cannot_write_is_fine_only_for_reading) {
    ASSERT_EQ(::getuid(), 0u) << "dropping to nobody needs root";
    const std::string shared = dir_ / "shared";
    make_dirs(shared + "/versions/3.12.6");
    make_dirs(shared + "/downloads");
    make_dirs(dir_ / "private/root");
    // Lets nobody pass through the temporary directory and private, and read shared. Only
    // private/root is closed, so the refusals below come from the root itself and not from a
    // parent.
    for (const std::string &dir : {dir_.path(), shared, dir_ / "private"})
        ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(::chmod((dir_ / "private/root").c_str(), 0700), 0);
    const std::string hidden = dir_ / "private/root";
    // The outcome is what the child reports: result, category, cause and message with a blank
    // between each. A success is "0 0  ", which ends in two blanks because the last two texts are
    // empty.
    struct user_case {
        const char *name;
        std::string root;
        int flags;
        std::string outcome;
    };
    const user_case k_cases[] = {
        {"writing", shared, 0,
         format("-1 9 Permission denied storage root %s is not a writable directory: "
                "Permission denied",
                shared.c_str())},
        {"reading", shared, KAVEL_ROOT_READ_ONLY, "0 0  "},
        {"reading, cannot search", hidden, KAVEL_ROOT_READ_ONLY,
         format("-1 9 Permission denied storage root %s cannot be read: Permission denied",
                hidden.c_str())},
        {"below what cannot be searched", hidden + "/x", KAVEL_ROOT_READ_ONLY,
         format("-1 9 Permission denied storage root %s/x cannot be read: Permission denied",
                hidden.c_str())},
    };
    for (const auto &c : k_cases) {
        SCOPED_TRACE(c.name);
        // Each row runs in a child, so that giving up root does not reach the test process or the
        // next row. Exit code 2 means the user could not be changed, 3 that the root was accepted
        // but its version was not listed.
        kavel::test::forked_child child([&] {
            if (!kavel::test::drop_to_nobody()) return 2;
            const int result = kavel_init_root(c.root.c_str(), c.flags);
            kavel::test::report_to_parent(std::to_string(result) + " " +
                                          std::to_string(kavel_last_error_category()) + " " +
                                          kavel_last_error_cause() + " " + kavel_last_error());
            if (result == 0 &&
                std::string(kavel_list_installed_json()).find("3.12.6") == std::string::npos)
                return 3;
            return 0;
        });
        const auto outcome = child.wait();
        ASSERT_EQ(outcome.how, kavel::test::child_end::exited);
        EXPECT_EQ(outcome.code, 0);
        EXPECT_EQ(outcome.report, c.outcome);
    }
    // Looked at by the parent, which is still root: no attempt left anything behind in the shared
    // root.
    EXPECT_EQ(kavel::test::entries_of(shared), (std::vector<std::string>{"downloads", "versions"}));
}

}  // namespace
