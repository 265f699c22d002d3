/*
 * Tests kavel_uninstall against real directories: each test lays out versions in a temporary root,
 * activates one where needed, uninstalls, then checks the return value, the error text, the tree
 * on disk or what the library reports as current and installed. Taken together they fix the order
 * of the work: the name is normalised, and refused if unfit, then the link of an active version
 * goes, then the directory. A failure in the last step therefore leaves the version inactive.
 */
#include "install/uninstall.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "support/env_guard.h"
#include "support/fault_child.h"
#include "support/file_tree.h"
#include "support/storage_fixture.h"
#include "support/temp_dir.h"

using kavel::test::exists;
using kavel::test::link_text;
using kavel::test::make_dirs;
using kavel::test::read_file;
using kavel::test::temp_dir;
using kavel::test::tree_listing;
using kavel::test::write_file;

namespace {

class uninstall : public kavel::test::storage_fixture {
   protected:
    // A version directory with some content and its archive in "downloads".
    void install_version(const std::string &name) const {
        make_dirs(version_dir(name) + "/Lib/site-packages");
        write_file(version_dir(name) + "/python.exe", "interpreter");
        write_file(version_dir(name) + "/Lib/site-packages/.keep", "");
        write_file(archive(name), "zip");
    }
    // ASSERT_EQ returns only from the function it stands in, so after a failed kavel_use the
    // calling test still goes on.
    void activate(const char *name) const { ASSERT_EQ(kavel_use(name), 0) << kavel_last_error(); }
};

TEST_F(uninstall, active_version_loses_the_link_and_its_directory) {
    install_version("3.12.6");
    install_version("3.13.0");
    activate("3.12.6");
    // The pointer is kept across the uninstall and must then read as an empty string, so a host
    // holding it does not go on seeing 3.12.6.
    const char *earlier = kavel_get_current_version();
    ASSERT_STREQ(earlier, "3.12.6");

    EXPECT_EQ(kavel_uninstall("3.12.6"), 0) << kavel_last_error();
    EXPECT_STREQ(earlier, "");
    EXPECT_STREQ(kavel_get_current_version(), "");
    EXPECT_FALSE(exists(current_link()));
    EXPECT_FALSE(exists(version_dir("3.12.6")));
    EXPECT_EQ(read_file(archive("3.12.6")), "zip");  // kept for a reinstall
    EXPECT_EQ(
        std::string(kavel_list_installed_json()),
        "[{\"version\":\"3.13.0\",\"current\":false,\"path\":\"" + version_dir("3.13.0") + "\"}]");
}

TEST_F(uninstall, other_version_leaves_the_active_one_alone) {
    install_version("3.12.6");
    install_version("3.13.0");
    activate("3.13.0");
    EXPECT_EQ(kavel_uninstall("3.12.6"), 0) << kavel_last_error();
    EXPECT_FALSE(exists(version_dir("3.12.6")));
    EXPECT_EQ(link_text(current_link()), version_dir("3.13.0"));
    EXPECT_STREQ(kavel_get_current_version(), "3.13.0");
}

TEST_F(uninstall, normalises_the_name_first) {
    install_version("3.12.6");
    activate("3.12.6");
    EXPECT_EQ(kavel_uninstall(" v3.12.6 "), 0) << kavel_last_error();
    EXPECT_FALSE(exists(version_dir("3.12.6")));
    EXPECT_FALSE(exists(current_link()));
}

TEST_F(uninstall, missing_version_fails_and_changes_nothing) {
    install_version("3.12.6");
    activate("3.12.6");
    // The listing of the whole root is taken before the call, so an entry added or lost anywhere
    // in it would show. The message gives the normalised name: v3.11 becomes 3.11.
    const auto tree = tree_listing(root());
    EXPECT_EQ(kavel_uninstall("v3.11"), -1);
    EXPECT_LAST_ERROR("Version %s is not installed", "3.11");
    EXPECT_EQ(tree_listing(root()), tree);
    EXPECT_STREQ(kavel_get_current_version(), "3.12.6");
}

TEST_F(uninstall, active_version_deleted_elsewhere_loses_the_link_then_fails) {
    install_version("3.12.6");
    activate("3.12.6");
    // With its directory gone the version counts as not installed, yet it is still the active one.
    // The call returns -1 but must first take away the link, which would otherwise dangle.
    std::filesystem::remove_all(version_dir("3.12.6"));
    EXPECT_EQ(kavel_uninstall("3.12.6"), -1);
    EXPECT_LAST_ERROR("Version %s is not installed", "3.12.6");
    EXPECT_FALSE(exists(current_link()));
    EXPECT_STREQ(kavel_get_current_version(), "");
}

// message is a printf format and name fills its %s; for the empty names the format has no %s, and
// name goes unused. name is the normalised text, so an argument of a blank and two dots is
// reported as just the dots.
struct refusal_case {
    const char *argument;
    const char *message;
    const char *name;
};
constexpr refusal_case k_refused[] = {
    {nullptr, "Version cannot be empty", ""},
    {"", "Version cannot be empty", ""},
    {"v", "Version cannot be empty", ""},
    {" \t ", "Version cannot be empty", ""},
    {".", "Version %s is not installed", "."},
    {" ..", "Version %s is not installed", ".."},
    {"a/b", "Version %s is not installed", "a/b"},
    {"3.12.6/Lib", "Version %s is not installed", "3.12.6/Lib"},
    {"../versions/3.12.6", "Version %s is not installed", "../versions/3.12.6"},
    {"3.12\\6", "Version %s is not installed", "3.12\\6"},
};

TEST_F(uninstall, refuses_names_of_no_version_directory_and_removes_nothing) {
    install_version("3.12.6");
    // These two directories exist, so a refusal of their names has to come from the name and not
    // from a missing directory. In the same way ../versions/3.12.6 leads back to the installed
    // version and is refused all the same.
    make_dirs(version_dir("a/b"));
    make_dirs(version_dir("3.12\\6"));
    activate("3.12.6");
    const auto tree = tree_listing(root());
    for (const auto &c : k_refused) {
        SCOPED_TRACE(c.argument ? c.argument : "(null)");
        EXPECT_EQ(kavel_uninstall(c.argument), -1);
        EXPECT_LAST_ERROR(c.message, c.name);
        EXPECT_EQ(tree_listing(root()), tree);
        EXPECT_STREQ(kavel_get_current_version(), "3.12.6");
    }
}

// Following the link would empty a directory that the storage tree does not own.
TEST_F(uninstall, linked_version_directory_loses_the_link_only) {
    temp_dir outside;
    make_dirs(outside / "python/Lib");
    write_file(outside / "python/python.exe", "keep");
    ASSERT_EQ(::symlink((outside / "python").c_str(), version_dir("3.12.6").c_str()), 0);
    activate("3.12.6");

    EXPECT_EQ(kavel_uninstall("3.12.6"), 0) << kavel_last_error();
    EXPECT_FALSE(exists(version_dir("3.12.6")));
    EXPECT_FALSE(exists(current_link()));
    EXPECT_EQ(read_file(outside / "python/python.exe"), "keep");
    EXPECT_TRUE(exists(outside / "python/Lib"));
    EXPECT_STREQ(kavel_list_installed_json(), "[]");
}

// Root ignores permission bits, so the stuck entry is met by a child that
// runs as an unprivileged user; its exit code carries the verdict.
TEST_F(uninstall, entry_that_cannot_be_removed_fails_and_keeps_the_version_listed) {
    install_version("3.12.6");
    make_dirs(version_dir("3.12.6") + "/locked");
    write_file(version_dir("3.12.6") + "/locked/stuck", "x");
    activate("3.12.6");
    ASSERT_EQ(::chmod(root().c_str(), 0755), 0);
    ASSERT_EQ(::chown(root().c_str(), 65534, 65534), 0);  // so the link can go
    for (const auto &entry : std::filesystem::recursive_directory_iterator(version_dir("3.12.6")))
        ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(version_dir("3.12.6").c_str(), 65534, 65534), 0);
    // Removing an entry needs write permission on the directory that holds it, so mode 0555 on
    // locked protects stuck, even from its owner, while python.exe and Lib can go.
    ASSERT_EQ(::chmod((version_dir("3.12.6") + "/locked").c_str(), 0555), 0);

    kavel::test::forked_child child([&] {
        if (!kavel::test::drop_to_nobody()) return 10;
        if (kavel_uninstall("3.12.6") != -1) return 11;
        const std::string expected = "Failed to remove directory: " + version_dir("3.12.6");
        if (kavel_last_error() != expected) return 12;
        if (kavel_get_current_version()[0] != '\0') return 13;
        return 0;
    });
    const auto outcome = child.wait();
    ASSERT_EQ(outcome.how, kavel::test::child_end::exited);
    EXPECT_EQ(outcome.code, 0) << "10 setuid, 11 result, 12 message, 13 current";

    // python.exe and Lib must be gone whichever order the entries are met in, so one failure does
    // not end the removal. The version is still listed because its directory remains.
    EXPECT_TRUE(exists(version_dir("3.12.6") + "/locked/stuck"));
    EXPECT_FALSE(exists(version_dir("3.12.6") + "/python.exe"));
    EXPECT_FALSE(exists(version_dir("3.12.6") + "/Lib"));
    EXPECT_FALSE(exists(current_link()));
    EXPECT_EQ(
        std::string(kavel_list_installed_json()),
        "[{\"version\":\"3.12.6\",\"current\":false,\"path\":\"" + version_dir("3.12.6") + "\"}]");
}

TEST(uninstall_uninitialised, works_on_the_default_root) {
    temp_dir home;
    kavel::test::env_guard environment;
    environment.set("HOME", home.path());
    // The cleanup drops the root an earlier test may have set, so the call has to work out the
    // default one from HOME, which now points at the temporary directory. The last cleanup keeps
    // that short-lived root from reaching later tests.
    kavel_cleanup();
    make_dirs(home / ".quendrel-kavel/versions/3.12.6");
    EXPECT_EQ(kavel_uninstall("3.12.6"), 0) << kavel_last_error();
    EXPECT_FALSE(exists(home / ".quendrel-kavel/versions/3.12.6"));
    kavel_cleanup();
}

}  // namespace
