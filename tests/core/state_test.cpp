#include "core/state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "core/fs.h"
#include "kavel.h"
#include "support/fault_child.h"
#include "support/file_tree.h"
#include "support/storage_fixture.h"
#include "support/temp_dir.h"
#include "support/working_dir_guard.h"

using kavel::test::exists;
using kavel::test::make_dirs;
using kavel::test::temp_dir;
using kavel::test::write_file;

namespace {

bool has_tree(const std::string &root) {
    for (const std::string &dir : {root, root + "/versions", root + "/downloads"})
        if (!kavel::is_directory(dir.c_str())) return false;
    return true;
}

// Runs body in a child confined to jail (chroot), so the default root and the
// password database are the jail's and nothing lands in the real home.
int run_jailed(const std::string &jail, const std::function<bool()> &body) {
    kavel::test::forked_child child([&] {
        if (::chroot(jail.c_str()) != 0 || ::chdir("/") != 0) return 3;
        return body() ? 0 : 1;
    });
    const auto outcome = child.wait();
    return outcome.how == kavel::test::child_end::exited ? outcome.code : 128 + outcome.code;
}

struct home_case {
    const char *name;
    const char *home;    // nullptr: unset
    const char *passwd;  // the jail's /etc/passwd
    const char *expected_root;
};
const std::string k_passwd_with_me =
    "root:x:0:0:root:/home/admin:/bin/sh\nnobody:x:65534:65534::/nonexistent:/bin/false\n";
const home_case k_homes[] = {
    {"HOME set", "/home/alice", "", "/home/alice/.quendrel-kavel"},
    {"HOME empty", "", "", "/.quendrel-kavel"},
    {"HOME unset, password entry", nullptr, k_passwd_with_me.c_str(),
     "/home/admin/.quendrel-kavel"},
    {"HOME unset, no entry", nullptr, "nobody:x:65534:65534::/nonexistent:/bin/false\n",
     "/tmp/.quendrel-kavel"},
};

TEST(kavel_init, default_root_follows_home_then_password_entry_then_tmp) {
    if (::geteuid() != 0) GTEST_SKIP() << "the jail needs root";
    for (const auto &c : k_homes) {
        SCOPED_TRACE(c.name);
        temp_dir jail;
        make_dirs(jail / "etc");
        make_dirs(jail / "home/alice");
        make_dirs(jail / "home/admin");
        make_dirs(jail / "tmp");
        write_file(jail / "etc/passwd", c.passwd);
        const int verdict = run_jailed(jail.path(), [&] {
            if (c.home)
                ::setenv("HOME", c.home, 1);
            else
                ::unsetenv("HOME");
            // A null root and an empty root both choose the default.
            for (const char *root : {static_cast<const char *>(nullptr), ""}) {
                kavel_cleanup();
                if (kavel_init(root) != 0) return false;
                if (std::strcmp(kavel::s_storage_dir, c.expected_root) != 0) return false;
            }
            return has_tree(c.expected_root);
        });
        EXPECT_EQ(verdict, 0);
    }
}

TEST(kavel_init, ensure_rule_after_cleanup_returns_to_the_default_root) {
    if (::geteuid() != 0) GTEST_SKIP() << "the jail needs root";
    temp_dir jail;
    make_dirs(jail / "home/me");
    make_dirs(jail / "own");
    const int verdict = run_jailed(jail.path(), [] {
        ::setenv("HOME", "/home/me", 1);
        kavel_init("/own/root");
        if (!has_tree("/own/root")) return false;
        ::symlink("/own/root/versions/3.12.6", "/own/root/current");
        kavel_cleanup();
        // Reads the default root's link (none), not the one under /own/root.
        const std::string current = kavel_get_current_version();
        return current.empty() && has_tree("/home/me/.quendrel-kavel") &&
               std::strcmp(kavel::s_storage_dir, "/home/me/.quendrel-kavel") == 0;
    });
    EXPECT_EQ(verdict, 0);
}

TEST(kavel_init, uses_the_root_as_passed_and_cuts_it_at_511_bytes) {
    temp_dir dir;
    kavel::test::working_dir_guard working_dir;
    ASSERT_TRUE(working_dir.enter(dir.path()));

    EXPECT_EQ(kavel_init("  "), 0);
    EXPECT_STREQ(kavel::s_storage_dir, "  ");
    EXPECT_TRUE(has_tree(dir / "  "));

    std::string long_root = dir.path();
    while (long_root.size() < 600) long_root += "/segment";
    long_root.resize(600, 'z');
    EXPECT_EQ(kavel_init(long_root.c_str()), 0);
    const std::string cut = long_root.substr(0, 511);
    EXPECT_EQ(std::string(kavel::s_storage_dir), cut);
    EXPECT_TRUE(has_tree(cut));
    kavel_cleanup();
}

TEST(kavel_init, succeeds_silently_when_the_root_cannot_be_created) {
    temp_dir dir;
    write_file(dir / "file", "in the way");
    kavel::set_error(kavel::error_category::internal, "old failure");
    EXPECT_EQ(kavel_init((dir / "file/root").c_str()), 0);
    EXPECT_STREQ(kavel_last_error(), "");
    EXPECT_EQ(kavel::s_initialized, 1);
    kavel_cleanup();
}

TEST(last_error, keeps_its_address_and_message_until_init_or_cleanup) {
    const char *address = kavel_last_error();
    EXPECT_STREQ(address, "");
    temp_dir dir;
    kavel_init(dir.path().c_str());
    EXPECT_NE(kavel_uninstall("3.11"), 0);
    EXPECT_STREQ(address, "Version 3.11 is not installed");
    EXPECT_STRNE(kavel_list_installed_json(), "");  // a success leaves the message
    EXPECT_STREQ(kavel_last_error(), "Version 3.11 is not installed");
    kavel_init(dir.path().c_str());
    EXPECT_STREQ(address, "");
    kavel::set_error(kavel::error_category::internal, "again");
    kavel_cleanup();
    EXPECT_EQ(kavel_last_error(), address);
    EXPECT_STREQ(address, "");
}

TEST(set_error, cuts_long_messages_at_2047_bytes) {
    const std::string long_text(5000, 'e');
    kavel::set_error(kavel::error_category::file_system, "Failed to remove directory: %s",
                     long_text.c_str());
    const std::string message = kavel_last_error();
    EXPECT_EQ(message.size(), 2047u);
    EXPECT_EQ(message.rfind("Failed to remove directory: eee", 0), 0u);
    kavel_cleanup();
}

TEST(kavel_cleanup, empties_results_and_is_harmless_when_repeated) {
    kavel_cleanup();
    kavel_cleanup();
    temp_dir dir;
    kavel_init(dir.path().c_str());
    make_dirs(dir / "versions/3.12.6");
    ASSERT_EQ(kavel_use("3.12.6"), 0);
    const char *current = kavel_get_current_version();
    EXPECT_STREQ(current, "3.12.6");
    kavel_list_installed_json();
    EXPECT_NE(kavel::s_installed_json_buf, nullptr);
    kavel_cleanup();
    EXPECT_EQ(kavel::s_installed_json_buf, nullptr);
    EXPECT_EQ(kavel::s_remote_json_buf, nullptr);
    EXPECT_STREQ(current, "");
    EXPECT_EQ(kavel::s_initialized, 0);
    EXPECT_TRUE(exists(dir / "current"));  // nothing on disk is touched
    kavel_cleanup();
}

struct component_case {
    const char *name;
    bool usable;
};
constexpr component_case k_components[] = {
    {"3.12.6", true}, {".cache", true}, {"", false},     {".", false},
    {"..", false},    {"a/b", false},   {"a\\b", false}, {"../3.12.6", false},
};

TEST(is_version_component, refuses_names_that_are_not_one_path_component) {
    for (const auto &c : k_components) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kavel::is_version_component(c.name), c.usable);
    }
}

TEST(storage_paths, compose_the_tree_beneath_the_root) {
    temp_dir dir;
    kavel_init(dir.path().c_str());
    kavel::path_buf path;
    kavel::version_dir_path(path, "3.12.6");
    EXPECT_EQ(std::string(path), dir / "versions/3.12.6");
    kavel::archive_file_path(path, "3.12.6");
    EXPECT_EQ(std::string(path), dir / "downloads/python-3.12.6-embed-amd64.zip");
    kavel::storage_entry_path(path, "current");
    EXPECT_EQ(std::string(path), dir / "current");
    kavel_cleanup();
}

}  // namespace
