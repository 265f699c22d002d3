/*
 * Checks how kavel_use picks a version and points the "current" link at its directory. Most tests
 * lay out version directories in a temporary storage root, call kavel_use, then read back both the
 * link's text and kavel_get_current_version, which have to agree. The refusals also compare the
 * exact message and check that an earlier link survives. Further tests cover leftovers of
 * interrupted activations, a root without write permission, and the text buffers that the library
 * shares between calls. The last two tests are about kavel_ensure_user_path.
 */
#include "project/activation.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/state.h"
#include "support/entry_lock.h"
#include "support/env_guard.h"
#include "support/fault_child.h"
#include "support/file_tree.h"
#include "support/message_format.h"
#include "support/storage_fixture.h"
#include "support/temp_dir.h"
#include "support/working_dir_guard.h"

using kavel::test::exists;
using kavel::test::link_text;
using kavel::test::make_dirs;
using kavel::test::temp_dir;
using kavel::test::tree_listing;

namespace {

class activation : public kavel::test::storage_fixture {
   protected:
    // The three names tell the rules apart: 3.13.0 is the newest of all, and 3.12.10 is newer than
    // 3.12.6 by number although it sorts before it as text.
    void install_three() const {
        for (const char *name : {"3.13.0", "3.12.10", "3.12.6"}) install_dir(name);
    }
    // Activates a version as a starting point that failures must leave alone.
    void activate_first(const char *name) const {
        // A failed ASSERT leaves this helper alone, not the test that called it, so the test's
        // later checks still run.
        ASSERT_EQ(kavel_use(name), 0) << kavel_last_error();
        ASSERT_EQ(link_text(current_link()), version_dir(name));
    }
    // Checks the link on disk and the library's own answer, since either could be right without
    // the other.
    void expect_active(const std::string &name) const {
        EXPECT_EQ(link_text(current_link()), version_dir(name));
        EXPECT_EQ(std::string(kavel_get_current_version()), name);
    }
};

struct use_case {
    const char *argument;
    const char *activated;
};
// A leading part is matched as text and the newest match wins: "3.1" begins all three names and
// gives 3.13.0, while "3.12.1" begins just 3.12.10. Blanks around the argument and one leading v
// or V are dropped first.
constexpr use_case k_resolved[] = {
    {"latest", "3.13.0"},  {"3.12", "3.12.10"},   {"3.1", "3.13.0"},
    {"3", "3.13.0"},       {"3.12.6", "3.12.6"},  {" v3.12.6\t", "3.12.6"},
    {"V3.12.6", "3.12.6"}, {"3.12.1", "3.12.10"},  // bytes, not components
};

TEST_F(activation, resolves_exact_names_latest_and_prefixes) {
    install_three();
    // The cases share one root, so from the second on each starts with the link that the case
    // before it left.
    for (const auto &c : k_resolved) {
        SCOPED_TRACE(c.argument);
        EXPECT_EQ(kavel_use(c.argument), 0) << kavel_last_error();
        expect_active(c.activated);
    }
}

struct refusal_case {
    const char *argument;
    const char *name_in_message;
};
// The message carries the name after normalisation, so the two columns differ for " latest" alone:
// its blank is gone, yet it is no longer taken as the keyword.
constexpr refusal_case k_not_installed[] = {
    {"3.11", "3.11"},
    {"Latest", "Latest"},   // the keyword is matched exactly
    {" latest", "latest"},  // normalised, then looked up as a name
    {"3.12.6.1", "3.12.6.1"},
    {"..", ".."},  // the storage root: a directory, still refused
    {".", "."},    // the versions directory itself
    {"../versions/3.12.6", "../versions/3.12.6"},
    {"3.12.6/Lib", "3.12.6/Lib"},
    {"3.12\\6", "3.12\\6"},
};

TEST_F(activation, refuses_names_of_no_version_directory_and_keeps_the_link) {
    install_three();
    // These two directories exist, so "3.12.6/Lib" and "3.12\\6" can be refused for their form
    // only, not because nothing is there.
    make_dirs(version_dir("3.12.6/Lib"));
    make_dirs(version_dir("3.12\\6"));  // exists, yet names no version
    activate_first("3.12.6");
    // Fetched once and compared after each refusal, which shows that a refused kavel_use leaves
    // the text behind the earlier pointer as it was.
    const char *current = kavel_get_current_version();
    for (const auto &c : k_not_installed) {
        SCOPED_TRACE(c.argument);
        EXPECT_EQ(kavel_use(c.argument), -1);
        EXPECT_LAST_ERROR("Python version %s is not installed at %s", c.name_in_message,
                          version_dir(c.name_in_message).c_str());
        EXPECT_EQ(link_text(current_link()), version_dir("3.12.6"));
        EXPECT_STREQ(current, "3.12.6");
    }
}

TEST_F(activation, refuses_empty_arguments_and_keeps_the_link) {
    install_three();
    activate_first("3.12.6");
    // The cast gives the list one element type, const char *, which a bare nullptr would not. The
    // last three arguments are not empty as passed but become so once blanks and the "v" are
    // dropped.
    for (const char *argument : {static_cast<const char *>(nullptr), "", "v", "   ", " v \n"}) {
        SCOPED_TRACE(argument ? argument : "(null)");
        EXPECT_EQ(kavel_use(argument), -1);
        EXPECT_LAST_ERROR("Version parameter cannot be empty");
        expect_active("3.12.6");
    }
}

// No empty version is named: the message says nothing is installed, and where.
TEST_F(activation, latest_with_nothing_installed_says_so_and_names_the_versions_directory) {
    // The first pass leaves the versions directory empty; the second puts a hidden file in it,
    // which must not count as a version.
    for (const char *present : {"", ".hidden-file"}) {
        SCOPED_TRACE(present);
        if (present[0] != '\0') kavel::test::write_file(versions_dir() + "/" + present, "");
        EXPECT_EQ(kavel_use("latest"), -1);
        EXPECT_LAST_ERROR("No version is installed in %s", versions_dir().c_str());
        EXPECT_EQ(kavel_last_error_category(), KAVEL_ERROR_NOT_INSTALLED);
        EXPECT_FALSE(exists(current_link()));
    }
}

TEST_F(activation, prefix_with_nothing_installed_fails) {
    // With a prefix the message names the argument, as there is something to name, unlike "latest"
    // above.
    EXPECT_EQ(kavel_use("3.12"), -1);
    EXPECT_LAST_ERROR("Python version %s is not installed at %s", "3.12",
                      version_dir("3.12").c_str());
}

TEST_F(activation, exact_directory_wins_over_a_newer_prefix_match) {
    // "3.12" is a whole name here and also the start of 3.12.10; the directory of exactly that
    // name has to be tried before the prefix search.
    install_dir("3.12");
    install_dir("3.12.10");
    EXPECT_EQ(kavel_use("3.12"), 0);
    expect_active("3.12");
}

// A name that is not valid UTF-8 is a version like any other: "latest" and
// prefixes see it and the others.
TEST_F(activation, latest_and_prefixes_see_names_that_are_not_utf8) {
    install_three();
    // 3.14 and a stray byte still ranks above 3.13.0. In the next name the dot ends the hex
    // escape; a digit straight after \xfe would be read as part of it.
    install_dir("3.14\xff");
    install_dir("3.11\xfe.1");
    struct bytes_case {
        const char *argument;
        const char *activated;
    };
    constexpr bytes_case k_cases[] = {{"latest", "3.14\xff"},
                                      {"3.12", "3.12.10"},
                                      {"3.11", "3.11\xfe.1"},
                                      {"3.11\xfe", "3.11\xfe.1"}};
    for (const auto &c : k_cases) {
        SCOPED_TRACE(c.argument);
        EXPECT_EQ(kavel_use(c.argument), 0) << kavel_last_error();
        expect_active(c.activated);
    }
}

TEST_F(activation, prefix_match_holding_a_backslash_is_refused) {
    install_dir("3.12\\x");
    // The search finds "3.12\\x" as the one name that starts with "3.1", and the check on names
    // then refuses it. The message therefore gives the name found, not the argument.
    EXPECT_EQ(kavel_use("3.1"), -1);
    EXPECT_LAST_ERROR("Python version %s is not installed at %s", "3.12\\x",
                      version_dir("3.12\\x").c_str());
    EXPECT_FALSE(exists(current_link()));
}

TEST_F(activation, linked_version_directory_can_be_activated) {
    temp_dir outside;
    // The version directory is itself a link. expect_active wants "current" to name the path under
    // versions, not the place that this link leads to.
    ASSERT_EQ(::symlink(outside.path().c_str(), version_dir("3.12.6").c_str()), 0);
    EXPECT_EQ(kavel_use("3.12.6"), 0) << kavel_last_error();
    expect_active("3.12.6");
}

TEST_F(activation, relative_root_gives_a_relative_link_that_still_names_the_version) {
    kavel::test::working_dir_guard working_dir;
    ASSERT_TRUE(working_dir.enter(root()));
    // A relative root is taken from the working directory, so the test enters root() first.
    kavel_init("rel/store");
    make_dirs(root() + "/rel/store/versions/3.12.6");
    EXPECT_EQ(kavel_use("3.12"), 0) << kavel_last_error();
    // The link holds the path as built from the root given, not made absolute, and the version
    // name still has to be read from it.
    EXPECT_EQ(link_text(root() + "/rel/store/current"), "rel/store/versions/3.12.6");
    EXPECT_STREQ(kavel_get_current_version(), "3.12.6");
}

// The new link cannot be renamed over a directory: the rename's reason, and
// no new link left beside it.
TEST_F(activation, real_directory_at_current_fails_and_stays) {
    install_three();
    // The inner directory shows afterwards that what stood at "current" was not emptied or
    // replaced.
    make_dirs(current_link() + "/inside");
    const auto before = kavel::test::entries_of(root());
    EXPECT_EQ(kavel_use("3.12.6"), -1);
    EXPECT_LAST_ERROR("symlink failed: %s (%s -> %s)", std::strerror(EISDIR),
                      version_dir("3.12.6").c_str(), current_link().c_str());
    EXPECT_STREQ(kavel_last_error_cause(), std::strerror(EISDIR));
    EXPECT_TRUE(exists(current_link() + "/inside"));
    // The same entries as before mean that the temporary directory holding the new link was
    // removed on this failure path too.
    EXPECT_EQ(kavel::test::entries_of(root()), before);
    // A real directory at "current" is not a link, so no version is active and the text is empty.
    EXPECT_STREQ(kavel_get_current_version(), "");
}

// The link is replaced, never removed first: whatever stood at "current"
// (a link, a dangling link, a file) is replaced whole, and nothing is left
// beside it.
TEST_F(activation, replaces_what_stands_at_current_and_leaves_nothing_beside_it) {
    install_three();
    struct standing_case {
        const char *name;
        std::function<void()> make;
    };
    // The lambdas run later, inside the loop, so each object is made only once the loop has
    // cleared the place for it.
    const standing_case k_standing[] = {
        {"a link",
         [&] { ASSERT_EQ(::symlink(version_dir("3.13.0").c_str(), current_link().c_str()), 0); }},
        {"a dangling link",
         [&] { ASSERT_EQ(::symlink("/nowhere/3.9.1", current_link().c_str()), 0); }},
        {"a file", [&] { kavel::test::write_file(current_link(), "3.13.0"); }},
    };
    for (const auto &c : k_standing) {
        SCOPED_TRACE(c.name);
        ::unlink(current_link().c_str());
        // The unlink before this clears the link that the previous case activated. On the first
        // pass there is nothing to remove, and its result is ignored.
        c.make();
        EXPECT_EQ(kavel_use("3.12.6"), 0) << kavel_last_error();
        expect_active("3.12.6");
        // Comparing the whole listing, not just looking for "current", catches a leftover under
        // any name.
        EXPECT_EQ(kavel::test::entries_of(root()),
                  (std::vector<std::string>{"current", "downloads", "versions"}));
    }
}

// What an activation killed between making its link and renaming it left
// ("current.part-<pid>-<n>/current") is judged by its lock alone, whatever
// pid its name holds: the next activation removes it unless it is held.
TEST_F(activation, removes_the_replacements_that_no_process_holds) {
    install_three();
    const std::string abandoned = root() + "/current.part-1-0";
    // This process is alive and its pid is in the name, yet nobody holds the lock: the directory
    // has to go all the same.
    const std::string own_pid = root() + "/current.part-" + std::to_string(::getpid()) + "-7";
    // The same pid as the abandoned one, so the lock is the one thing that sets the two apart.
    const std::string held = root() + "/current.part-1-1";
    for (const std::string &dir : {abandoned, own_pid, held}) {
        make_dirs(dir);
        ASSERT_EQ(::symlink(version_dir("3.13.0").c_str(), (dir + "/current").c_str()), 0);
    }
    // Named, so that it lives to the end of the test; a temporary would be gone before kavel_use
    // runs.
    const kavel::test::held_lock activating{held, LOCK_EX};

    EXPECT_EQ(kavel_use("3.12.6"), 0) << kavel_last_error();
    expect_active("3.12.6");
    EXPECT_EQ(kavel::test::entries_of(root()),
              (std::vector<std::string>{"current", "current.part-1-1", "downloads", "versions"}));
    EXPECT_EQ(link_text(held + "/current"), version_dir("3.13.0"));
    EXPECT_TRUE(exists(version_dir("3.13.0")));  // a link in a leftover is never followed
}

// On a root this user may not write, the reason is the system's own, not
// what the removal of the old link left behind.
TEST_F(activation, a_root_this_user_cannot_write_reports_the_real_reason) {
    ASSERT_EQ(::getuid(), 0u) << "dropping to nobody needs root";
    install_three();
    activate_first("3.13.0");
    // Lets the other user enter and read the root but not write to it, so the version is found and
    // the failure comes from making the link.
    ASSERT_EQ(::chmod(root().c_str(), 0755), 0);
    kavel::test::forked_child child([&] {
        // The child's exit code tells the outcomes apart: 2 if the privileges could not be
        // dropped, 1 if kavel_use did not fail as expected, 0 if it did.
        if (!kavel::test::drop_to_nobody()) return 2;
        kavel_init(root().c_str());
        const int result = kavel_use("3.12.6");
        // Message and cause travel as one text joined by "|", because the child's library state is
        // not visible to the parent.
        kavel::test::report_to_parent(std::string(kavel_last_error()) + "|" +
                                      kavel_last_error_cause());
        return result == -1 ? 0 : 1;
    });
    const auto outcome = child.wait();
    ASSERT_EQ(outcome.how, kavel::test::child_end::exited);
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(outcome.report,
              kavel::test::format("symlink failed: Permission denied (%s -> %s)|"
                                  "Permission denied",
                                  version_dir("3.12.6").c_str(), current_link().c_str()));
    expect_active("3.13.0");
}

TEST_F(activation, same_version_twice_succeeds_both_times) {
    install_three();
    EXPECT_EQ(kavel_use("3.12.6"), 0);
    EXPECT_EQ(kavel_use("3.12.6"), 0) << kavel_last_error();
    expect_active("3.12.6");
}

TEST_F(activation, earlier_current_version_pointer_shows_the_new_name) {
    install_three();
    activate_first("3.12.6");
    // The pointer is kept and not fetched again, so the new name in it shows that kavel_use itself
    // rewrote the text.
    const char *earlier = kavel_get_current_version();
    ASSERT_EQ(kavel_use("latest"), 0);
    EXPECT_STREQ(earlier, "3.13.0");
}

// "latest" and a leading part list the installed versions as
// kavel_list_installed_json does, leaving its text as that call would; a
// name with a directory of its own lists nothing.
TEST_F(activation, latest_and_prefixes_rewrite_the_installed_list_text) {
    install_three();
    struct listing_case {
        const char *argument;
        bool lists;
    };
    constexpr listing_case cases[] = {{"3.12.6", false}, {"latest", true}, {"3.12", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.argument);
        const std::string before = kavel_list_installed_json();
        // Drops the buffer filled by the listing above. Otherwise a non-null buffer after
        // kavel_use would not prove that kavel_use had written it.
        kavel_cleanup();  // no installed-list text held
        kavel_init(root().c_str());
        ASSERT_EQ(kavel_use(c.argument), 0) << kavel_last_error();
        if (c.lists) {
            // Has to be an ASSERT, because the next line builds a string from the pointer.
            ASSERT_NE(kavel::s_installed_json_buf, nullptr);
            EXPECT_EQ(std::string(kavel::s_installed_json_buf), before);
        } else {
            EXPECT_EQ(kavel::s_installed_json_buf, nullptr);
        }
    }
}

TEST_F(activation, success_leaves_an_earlier_error_in_place) {
    install_three();
    EXPECT_EQ(kavel_use("3.11"), -1);
    // Copied, since a later call may rewrite the text behind the pointer and the comparison would
    // then prove nothing.
    const std::string failure = kavel_last_error();
    EXPECT_EQ(kavel_use("3.12"), 0);
    EXPECT_EQ(std::string(kavel_last_error()), failure);
}

TEST_F(activation, ensure_user_path_changes_nothing) {
    install_three();
    activate_first("3.12.6");
    const char *path_before = std::getenv("PATH");
    // A copy of the value, as the pointer from getenv may not outlast a change to the environment.
    // An unset PATH counts as empty on both sides.
    const std::string path = path_before ? path_before : "";
    const auto tree = tree_listing(root());
    EXPECT_EQ(kavel_ensure_user_path(), 0);
    const char *path_after = std::getenv("PATH");
    EXPECT_EQ(path_after ? path_after : "", path);
    EXPECT_EQ(tree_listing(root()), tree);
}

TEST(activation_uninitialised, ensure_user_path_initialises_the_default_root) {
    temp_dir home;
    kavel::test::env_guard environment;
    environment.set("HOME", home.path());
    // Needs the library uninitialised, and HOME set by then, so that the call below has to choose
    // the default root itself and finds it in the temporary home.
    kavel_cleanup();
    EXPECT_EQ(kavel_ensure_user_path(), 0);
    EXPECT_TRUE(exists(home / ".quendrel-kavel/versions"));
    // Keeps the root inside this temporary home from staying in use for whatever test runs next.
    kavel_cleanup();
}

}  // namespace
