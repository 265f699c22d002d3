// kavel_path: every path of the storage tree as the library composes it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "core/state.h"
#include "kavel.h"
#include "support/file_tree.h"
#include "support/message_format.h"
#include "support/scoped_env.h"
#include "support/storage_fixture.h"
#include "support/temp_dir.h"

namespace {

using kavel::test::format;

class storage_path : public kavel::test::storage_fixture {};

struct path_case {
    int kind;
    const char *version;
    const char *below_root;  // "" for the root itself
};
// The root, downloads and current kinds take no notice of the version, so even "ignored/.." passes
// there. The other kinds trim blanks and line ends and drop a leading v or V: " v3.13.0\n" gives
// versions/3.13.0. A name such as "latest" needs no digits.
constexpr path_case k_paths[] = {
    {KAVEL_PATH_ROOT, nullptr, ""},
    {KAVEL_PATH_ROOT, "ignored/..", ""},
    {KAVEL_PATH_DOWNLOADS, nullptr, "/downloads"},
    {KAVEL_PATH_CURRENT_LINK, "3.12.6", "/current"},
    {KAVEL_PATH_VERSION_DIR, "3.12.6", "/versions/3.12.6"},
    {KAVEL_PATH_VERSION_DIR, " v3.13.0\n", "/versions/3.13.0"},
    {KAVEL_PATH_VERSION_DIR, "latest", "/versions/latest"},
    {KAVEL_PATH_ARCHIVE, "3.12.6", "/downloads/python-3.12.6-embed-amd64.zip"},
    {KAVEL_PATH_ARCHIVE, "V3.11.9", "/downloads/python-3.11.9-embed-amd64.zip"},
    {KAVEL_PATH_INTERPRETER, "3.12.6", "/versions/3.12.6/python.exe"},
};

TEST_F(storage_path, composes_each_kind_beneath_the_root_whether_or_not_it_exists) {
    for (const auto &c : k_paths) {
        SCOPED_TRACE(std::to_string(c.kind) + " " + (c.version ? c.version : "NULL"));
        // The planted error tells a call that leaves the last error alone from one that clears it;
        // with nothing planted both would look the same.
        kavel::set_error(kavel::error_category::internal, "earlier failure");
        EXPECT_EQ(std::string(kavel_path(c.kind, c.version)), root() + c.below_root);
        EXPECT_STREQ(kavel_last_error(), "earlier failure");  // a success leaves it
    }
}

// The same composition as the library's own, for the installed list's paths
// and the archive the install keeps.
TEST_F(storage_path, agrees_with_the_paths_the_library_uses) {
    install_dir("3.12.6");
    EXPECT_EQ(std::string(kavel_list_installed_json()),
              "[{\"version\":\"3.12.6\",\"current\":false,\"path\":\"" +
                  std::string(kavel_path(KAVEL_PATH_VERSION_DIR, "3.12.6")) + "\"}]");
    kavel::path_buf path;
    kavel::archive_file_path(path, "3.12.6");
    EXPECT_STREQ(kavel_path(KAVEL_PATH_ARCHIVE, "3.12.6"), path);
    kavel::version_dir_path(path, "3.12.6");
    EXPECT_STREQ(kavel_path(KAVEL_PATH_VERSION_DIR, "3.12.6"), path);
}

// The interpreter kavel_create_venv would run: a native "python" before the
// embeddable package's "python.exe".
TEST_F(storage_path, names_the_interpreter_the_library_runs) {
    install_dir("3.12.6");
    const std::string dir = kavel_path(KAVEL_PATH_VERSION_DIR, "3.12.6");
    EXPECT_EQ(std::string(kavel_path(KAVEL_PATH_INTERPRETER, "3.12.6")), dir + "/python.exe");
    kavel::test::make_dirs(dir + "/python");  // a directory runs nothing
    EXPECT_EQ(std::string(kavel_path(KAVEL_PATH_INTERPRETER, "3.12.6")), dir + "/python.exe");
    // python.exe is written first, so the last check shows that python wins while both exist, not
    // merely when it is alone. The directory has to go before a file can take its name.
    kavel::test::write_file(dir + "/python.exe", "MZ");
    ::rmdir((dir + "/python").c_str());
    kavel::test::write_file(dir + "/python", "#!/bin/sh\n");
    EXPECT_EQ(std::string(kavel_path(KAVEL_PATH_INTERPRETER, "3.12.6")), dir + "/python");
}

struct refused_case {
    int kind;
    const char *version;
    std::string message;
};

TEST_F(storage_path, refuses_what_names_no_path_with_the_reason) {
    // The kind is judged before the version: {-1, nullptr} complains about the kind, not about the
    // missing version. " v " has nothing left once it is trimmed and loses its v, so it counts as
    // empty.
    const refused_case k_refused[] = {
        {KAVEL_PATH_VERSION_DIR, nullptr, "Version cannot be empty"},
        {KAVEL_PATH_ARCHIVE, "", "Version cannot be empty"},
        {KAVEL_PATH_INTERPRETER, " v ", "Version cannot be empty"},
        {KAVEL_PATH_VERSION_DIR, "..", "Invalid version name: .."},
        {KAVEL_PATH_ARCHIVE, "3.12/../..", "Invalid version name: 3.12/../.."},
        {KAVEL_PATH_INTERPRETER, "a\\b", "Invalid version name: a\\b"},
        {6, "3.12.6", "Unknown path kind: 6"},
        {-1, nullptr, "Unknown path kind: -1"},
    };
    for (const auto &c : k_refused) {
        SCOPED_TRACE(c.message);
        EXPECT_STREQ(kavel_path(c.kind, c.version), "");
        EXPECT_EQ(std::string(kavel_last_error()), c.message);
        EXPECT_EQ(kavel_last_error_category(), KAVEL_ERROR_INVALID_ARGUMENT);
    }
}

TEST_F(storage_path, the_text_is_rewritten_by_the_next_call_and_emptied_by_cleanup) {
    // kavel_path hands out one shared buffer: the second call returns the same pointer, and first
    // then reads as the downloads path. A caller that needs a path beyond the next call must copy
    // it, as the other tests do with std::string.
    const char *first = kavel_path(KAVEL_PATH_VERSION_DIR, "3.12.6");
    EXPECT_EQ(std::string(first), version_dir("3.12.6"));
    const char *second = kavel_path(KAVEL_PATH_DOWNLOADS, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(std::string(first), downloads_dir());
    kavel_cleanup();
    EXPECT_STREQ(first, "");
}

TEST_F(storage_path, a_root_at_the_bound_and_a_long_name_are_never_cut) {
    // Each step adds two bytes, so the loop stops at 511 or 512 and the resize cuts the odd byte.
    std::string long_root = root();
    while (long_root.size() < 511) long_root += "/r";
    long_root.resize(511, 'r');
    kavel_init(long_root.c_str());
    // With a name of 63 bytes the interpreter path comes to 511 + 10 + 63 + 11 = 595 bytes and the
    // archive path to 511 + 18 + 63 + 16 = 608, so a buffer sized for the root alone would cut
    // both.
    const std::string name(63, '9');
    EXPECT_EQ(std::string(kavel_path(KAVEL_PATH_INTERPRETER, name.c_str())),
              long_root + "/versions/" + name + "/python.exe");
    EXPECT_EQ(std::string(kavel_path(KAVEL_PATH_ARCHIVE, name.c_str())),
              long_root + "/downloads/python-" + name + "-embed-amd64.zip");
}

TEST(storage_path_uninitialised, initialises_on_the_default_root_first) {
    const kavel::test::temp_dir home;
    const kavel::test::scoped_env home_env("HOME", home.path());
    const kavel::test::scoped_env root_env("KAVEL_ROOT", std::nullopt);
    // Drops whatever root an earlier test left, so that the next call has to initialise by itself,
    // with HOME and KAVEL_ROOT as set above.
    kavel_cleanup();
    EXPECT_EQ(std::string(kavel_path(KAVEL_PATH_ROOT, nullptr)), home / ".quendrel-kavel");
    EXPECT_TRUE(kavel::test::exists(home / ".quendrel-kavel/versions"));
    // Runs while the temporary home still exists and before the environment goes back, so no later
    // test works on this root.
    kavel_cleanup();
}

}  // namespace
