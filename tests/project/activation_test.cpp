#include "project/activation.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "support/env_guard.h"
#include "support/file_tree.h"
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
    std::string current_link() const { return root() + "/current"; }
    void install_three() const {
        for (const char *name : {"3.13.0", "3.12.10", "3.12.6"}) install_dir(name);
    }
    // Activates a version as a starting point that failures must leave alone.
    void activate_first(const char *name) const {
        ASSERT_EQ(kavel_use(name), 0) << kavel_last_error();
        ASSERT_EQ(link_text(current_link()), version_dir(name));
    }
    void expect_active(const std::string &name) const {
        EXPECT_EQ(link_text(current_link()), version_dir(name));
        EXPECT_EQ(std::string(kavel_get_current_version()), name);
    }
};

struct use_case {
    const char *argument;
    const char *activated;
};
constexpr use_case k_resolved[] = {
    {"latest", "3.13.0"},  {"3.12", "3.12.10"},   {"3.1", "3.13.0"},
    {"3", "3.13.0"},       {"3.12.6", "3.12.6"},  {" v3.12.6\t", "3.12.6"},
    {"V3.12.6", "3.12.6"}, {"3.12.1", "3.12.10"},  // bytes, not components
};

TEST_F(activation, resolves_exact_names_latest_and_prefixes) {
    install_three();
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
    make_dirs(version_dir("3.12.6/Lib"));
    make_dirs(version_dir("3.12\\6"));  // exists, yet names no version
    activate_first("3.12.6");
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
    for (const char *argument : {static_cast<const char *>(nullptr), "", "v", "   ", " v \n"}) {
        SCOPED_TRACE(argument ? argument : "(null)");
        EXPECT_EQ(kavel_use(argument), -1);
        EXPECT_LAST_ERROR("Version parameter cannot be empty");
        expect_active("3.12.6");
    }
}

TEST_F(activation, latest_with_nothing_installed_names_the_versions_directory) {
    EXPECT_EQ(kavel_use("latest"), -1);
    EXPECT_LAST_ERROR("Python version %s is not installed at %s", "",
                      (versions_dir() + "/").c_str());
    EXPECT_FALSE(exists(current_link()));
}

TEST_F(activation, prefix_with_nothing_installed_fails) {
    EXPECT_EQ(kavel_use("3.12"), -1);
    EXPECT_LAST_ERROR("Python version %s is not installed at %s", "3.12",
                      version_dir("3.12").c_str());
}

TEST_F(activation, exact_directory_wins_over_a_newer_prefix_match) {
    install_dir("3.12");
    install_dir("3.12.10");
    EXPECT_EQ(kavel_use("3.12"), 0);
    expect_active("3.12");
}

// A name that is not valid UTF-8 is left out of the installed list rather
// than emptying it, so "latest" and prefixes still see the other versions.
TEST_F(activation, latest_and_prefixes_survive_a_name_that_is_not_utf8) {
    install_three();
    install_dir("3.14\xff");
    EXPECT_EQ(kavel_use("latest"), 0) << kavel_last_error();
    expect_active("3.13.0");
    EXPECT_EQ(kavel_use("3.12"), 0) << kavel_last_error();
    expect_active("3.12.10");
}

TEST_F(activation, prefix_match_holding_a_backslash_is_refused) {
    install_dir("3.12\\x");
    EXPECT_EQ(kavel_use("3.1"), -1);
    EXPECT_LAST_ERROR("Python version %s is not installed at %s", "3.12\\x",
                      version_dir("3.12\\x").c_str());
    EXPECT_FALSE(exists(current_link()));
}

TEST_F(activation, linked_version_directory_can_be_activated) {
    temp_dir outside;
    ASSERT_EQ(::symlink(outside.path().c_str(), version_dir("3.12.6").c_str()), 0);
    EXPECT_EQ(kavel_use("3.12.6"), 0) << kavel_last_error();
    expect_active("3.12.6");
}

TEST_F(activation, relative_root_gives_a_relative_link_that_still_names_the_version) {
    kavel::test::working_dir_guard working_dir;
    ASSERT_TRUE(working_dir.enter(root()));
    kavel_init("rel/store");
    make_dirs(root() + "/rel/store/versions/3.12.6");
    EXPECT_EQ(kavel_use("3.12"), 0) << kavel_last_error();
    EXPECT_EQ(link_text(root() + "/rel/store/current"), "rel/store/versions/3.12.6");
    EXPECT_STREQ(kavel_get_current_version(), "3.12.6");
}

TEST_F(activation, real_directory_at_current_fails_and_stays) {
    install_three();
    make_dirs(current_link() + "/inside");
    EXPECT_EQ(kavel_use("3.12.6"), -1);
    EXPECT_LAST_ERROR("symlink failed: %s (%s -> %s)", std::strerror(EEXIST),
                      version_dir("3.12.6").c_str(), current_link().c_str());
    EXPECT_TRUE(exists(current_link() + "/inside"));
    EXPECT_STREQ(kavel_get_current_version(), "");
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
    const char *earlier = kavel_get_current_version();
    ASSERT_EQ(kavel_use("latest"), 0);
    EXPECT_STREQ(earlier, "3.13.0");
}

TEST_F(activation, success_leaves_an_earlier_error_in_place) {
    install_three();
    EXPECT_EQ(kavel_use("3.11"), -1);
    const std::string failure = kavel_last_error();
    EXPECT_EQ(kavel_use("3.12"), 0);
    EXPECT_EQ(std::string(kavel_last_error()), failure);
}

TEST_F(activation, ensure_user_path_changes_nothing) {
    install_three();
    activate_first("3.12.6");
    const char *path_before = std::getenv("PATH");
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
    kavel_cleanup();
    EXPECT_EQ(kavel_ensure_user_path(), 0);
    EXPECT_TRUE(exists(home / ".quendrel-kavel/versions"));
    kavel_cleanup();
}

}  // namespace
