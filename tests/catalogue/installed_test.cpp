/*
 * Checks the list of installed versions and the reader of the current version against a storage
 * tree on disk. A typical test arranges directories and the current link, calls the library and
 * compares the returned text byte for byte with one assembled by the fixture's element() and
 * list(). The returned pointers refer to buffers the library owns and rewrites on later calls, so
 * a test either copies the text into a std::string or keeps the pointer on purpose to observe the
 * rewriting.
 */
#include "catalogue/installed.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json_text.h"
#include "core/state.h"
#include "support/fault_child.h"
#include "support/file_tree.h"
#include "support/storage_fixture.h"
#include "support/temp_dir.h"

using kavel::test::exists;
using kavel::test::make_dirs;
using kavel::test::temp_dir;
using kavel::test::write_file;

namespace {

class installed_list : public kavel::test::storage_fixture {
   protected:
    // symlink() does not replace an existing entry, so a caller that changes the link has to
    // unlink the old one first. A failed assertion here leaves this helper but does not stop the
    // test that called it.
    void link_current(const std::string &text) const {
        ASSERT_EQ(::symlink(text.c_str(), current_link().c_str()), 0);
    }
    // One element of the list exactly as the library writes it.
    std::string element(const std::string &name, bool current) const {
        // Name and path go in unescaped, so this suits names that JSON writes unchanged. Tests
        // with quotes, control bytes or broken UTF-8 spell out their expected element themselves.
        return "{\"version\":\"" + name + "\",\"current\":" + (current ? "true" : "false") +
               ",\"path\":\"" + version_dir(name) + "\"}";
    }
    std::string list(const std::vector<std::string> &elements) const {
        std::string text = "[";
        // The text is longer than one byte once an element follows the bracket, so the comma comes
        // before the second and later elements. With no elements the result is "[]".
        for (const auto &e : elements) text += (text.size() > 1 ? "," : "") + e;
        return text + "]";
    }
};

struct link_case {
    const char *text;
    const char *name;
};
// The name is whatever follows the last slash of the link's own text, without asking whether the
// target exists. A text without a slash is the name as a whole, and a trailing slash leaves
// nothing after it, hence the empty name in the third row.
constexpr link_case k_link_texts[] = {
    {"/opt/store/versions/3.12.6", "3.12.6"},
    {"3.11.9", "3.11.9"},
    {"/opt/store/versions/3.12.6/", ""},
    {"/nowhere/versions/3.10.11", "3.10.11"},  // dangling: the name still counts
    {"../elsewhere/3.13.0rc1", "3.13.0rc1"},
};

TEST_F(installed_list, current_version_is_the_last_component_of_the_link_text) {
    for (const auto &c : k_link_texts) {
        SCOPED_TRACE(c.text);
        ::unlink(current_link().c_str());
        // The old link has to go first, or symlink() fails because the path exists. In the first
        // pass there is nothing to remove and the failed unlink does no harm.
        link_current(c.text);
        EXPECT_STREQ(kavel_get_current_version(), c.name);
    }
}

TEST_F(installed_list, current_version_is_empty_unless_current_is_a_link) {
    EXPECT_STREQ(kavel_get_current_version(), "");
    // A regular file that holds a version number must not be taken for one: the name comes from a
    // link's text, not from a file's content.
    write_file(current_link(), "3.12.6");
    EXPECT_STREQ(kavel_get_current_version(), "");
    ::unlink(current_link().c_str());
    // The directory case comes last because unlink() removes the regular file above but could not
    // remove a directory.
    make_dirs(root() + "/current/3.12.6");
    EXPECT_STREQ(kavel_get_current_version(), "");
}

TEST_F(installed_list, current_version_is_cut_to_255_bytes) {
    const std::string long_name(300, 'a');
    // A link's text is not bound by the length limit for one file name, so a component of 300
    // bytes can be stored. The reader keeps the first 255 and drops the other 45.
    link_current("/x/" + long_name);
    EXPECT_EQ(std::string(kavel_get_current_version()), long_name.substr(0, 255));
}

TEST_F(installed_list, current_version_buffer_is_rewritten_in_place) {
    link_current(version_dir("3.12.6"));
    // The pointer is kept without copying, because the test is about what it shows after a later
    // call.
    const char *earlier = kavel_get_current_version();
    EXPECT_STREQ(earlier, "3.12.6");
    ::unlink(current_link().c_str());
    link_current(version_dir("3.13.0"));
    kavel_list_installed_json();  // reads the link again
    // This must come before the next line, whose own call reads the link too. Here the new name
    // can have come from nothing but the listing, which shows that listing rewrites the buffer
    // behind pointers handed out earlier.
    EXPECT_STREQ(earlier, "3.13.0");
    EXPECT_EQ(kavel_get_current_version(), earlier);
}

TEST_F(installed_list, lists_newest_first_in_compact_json) {
    // These names separate numeric from textual order: compared as text, 3.9.19 would be the
    // newest and 3.12.6 would be newer than 3.12.10.
    for (const char *name : {"3.9.19", "3.13.0", "3.12.6", "3.12.10"}) install_dir(name);
    link_current(version_dir("3.12.6"));
    EXPECT_EQ(std::string(kavel_list_installed_json()),
              list({element("3.13.0", false), element("3.12.10", false), element("3.12.6", true),
                    element("3.9.19", false)}));
}

TEST_F(installed_list, keeps_the_directory_order_of_equal_versions) {
    // 3.12, 3.12.0 and 3.12.0rc1 compare equal.
    for (const char *name : {"3.12", "3.13.1", "3.12.0", "3.12.0rc1", "3.11.2"}) install_dir(name);
    // The file system decides in which order readdir() gives the names, so the expected order of
    // the equal versions is read here and not written down. This relies on two reads of an
    // unchanged directory giving the same order.
    std::vector<std::string> equal_in_read_order;
    {
        DIR *dir = ::opendir(versions_dir().c_str());
        ASSERT_NE(dir, nullptr);
        while (const dirent *entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.starts_with("3.12")) equal_in_read_order.push_back(name);
        }
        ::closedir(dir);
    }
    // 3.13.1 and 3.11.2 have fixed places at the two ends, so the block of equal versions in the
    // middle is the part whose order depends on the directory.
    std::vector<std::string> elements = {element("3.13.1", false)};
    for (const auto &name : equal_in_read_order) elements.push_back(element(name, false));
    elements.push_back(element("3.11.2", false));
    EXPECT_EQ(std::string(kavel_list_installed_json()), list(elements));
}

TEST_F(installed_list, is_empty_without_versions) {
    EXPECT_STREQ(kavel_list_installed_json(), "[]");
    // A versions directory that is missing gives the same text as one that is empty, not a null
    // pointer or an error text.
    std::filesystem::remove_all(versions_dir());
    EXPECT_STREQ(kavel_list_installed_json(), "[]");
}

TEST_F(installed_list, one_version_gives_one_element) {
    install_dir("3.12.6");
    EXPECT_EQ(std::string(kavel_list_installed_json()), list({element("3.12.6", false)}));
}

TEST_F(installed_list, lists_directories_and_links_to_them_only) {
    install_dir("3.12.6");
    // A leading dot does not hide a directory from the list.
    install_dir(".cache");
    write_file(version_dir("3.11.0"), "not a directory");
    ASSERT_EQ(::symlink("/nowhere/3.10.1", version_dir("3.10.1").c_str()), 0);
    temp_dir outside;
    // A link to a directory counts as a version under the link's own name, and the listed path is
    // that of the link, not of its target. The dangling link above and the regular file are left
    // out.
    ASSERT_EQ(::symlink(outside.path().c_str(), version_dir("3.9.1").c_str()), 0);
    // ".cache" parses as version 0, the oldest.
    EXPECT_EQ(std::string(kavel_list_installed_json()),
              list({element("3.12.6", false), element("3.9.1", false), element(".cache", false)}));
}

TEST_F(installed_list, marks_current_by_name_wherever_the_link_points) {
    install_dir("3.12.6");
    install_dir("3.13.0");
    temp_dir outside;
    make_dirs(outside / "3.12.6");
    // The target lies outside the storage tree, yet its last component is 3.12.6, so the installed
    // 3.12.6 is marked. The second half points at a name that is not installed, and then no
    // element is marked.
    link_current(outside / "3.12.6");
    EXPECT_EQ(std::string(kavel_list_installed_json()),
              list({element("3.13.0", false), element("3.12.6", true)}));

    ::unlink(current_link().c_str());
    link_current("/nowhere/3.10.11");
    EXPECT_EQ(std::string(kavel_list_installed_json()),
              list({element("3.13.0", false), element("3.12.6", false)}));
}

TEST_F(installed_list, cuts_long_names_to_63_bytes_and_keeps_the_full_path) {
    // The name has 7 + 63 = 70 bytes, so the version field keeps the prefix and 56 of the x's. The
    // link holds the full 70 bytes, which differ from the 63 kept, so the element is not marked as
    // current.
    const std::string long_name = "3.12.6-" + std::string(63, 'x');
    install_dir(long_name);
    link_current(version_dir(long_name));
    const std::string expected = "[{\"version\":\"" + long_name.substr(0, 63) +
                                 "\",\"current\":false,\"path\":\"" + version_dir(long_name) +
                                 "\"}]";
    EXPECT_EQ(std::string(kavel_list_installed_json()), expected);
}

struct escape_case {
    const char *dir_name;
    const char *json_name;
};
// The right-hand strings are escaped twice, once for C++ and once for JSON: "\\\"" stands for the
// two characters backslash and quote in the output.
constexpr escape_case k_escapes[] = {
    {"3.12.6", "3.12.6"},
    {"quote\"d", "quote\\\"d"},
    {"back\\slash", "back\\\\slash"},
    {"line\nfeed", "line\\nfeed"},
    {"ctl\x01", "ctl\\u0001"},
    {"caf\xc3\xa9", "caf\xc3\xa9"},            // UTF-8 written as it is
    {"\xf0\x9f\x90\x8d", "\xf0\x9f\x90\x8d"},  // four-byte form too
};

TEST_F(installed_list, escapes_names_as_standard_json) {
    for (const auto &c : k_escapes) {
        SCOPED_TRACE(c.dir_name);
        install_dir(c.dir_name);
        const std::string expected = "[{\"version\":\"" + std::string(c.json_name) +
                                     "\",\"current\":false,\"path\":\"" + versions_dir() + "/" +
                                     c.json_name + "\"}]";
        EXPECT_EQ(std::string(kavel_list_installed_json()), expected);
        // The directory is removed after its check because the expected text holds a single
        // element; a leftover would add a second one in the next pass.
        std::filesystem::remove(version_dir(c.dir_name));
    }
}

struct bytes_case {
    const char *dir_name;
    const char *json_name;  // each byte outside UTF-8 as "\uDCxx"
};
constexpr bytes_case k_not_utf8[] = {
    {"\xff", "\\uDCFF"},                                   // a byte that never occurs
    {"3.12\xfe", "3.12\\uDCFE"},                           // the same after a version
    {"\xc3", "\\uDCC3"},                                   // a sequence cut short
    {"\xc0\xaf", "\\uDCC0\\uDCAF"},                        // overlong "/"
    {"\xe0\x80\xaf", "\\uDCE0\\uDC80\\uDCAF"},             // overlong "/" in three bytes
    {"\xed\xa0\x80", "\\uDCED\\uDCA0\\uDC80"},             // surrogate
    {"\xf4\x90\x80\x80", "\\uDCF4\\uDC90\\uDC80\\uDC80"},  // past U+10FFFF
    {"caf\xc3\xa9\xff\n", "caf\xc3\xa9\\uDCFF\\n"},        // UTF-8 beside stays as it is
};

// Such a name used to hide its row, and once every installed version; now
// its bytes travel escaped, so that a reader decoding as Python's
// surrogateescape does gets the directory's own name.
TEST_F(installed_list, lists_names_that_are_not_utf8_with_their_bytes_escaped) {
    install_dir("3.13.0");
    for (const auto &c : k_not_utf8) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.dir_name)));
        install_dir(c.dir_name);
        // The link carries the same raw bytes as the directory name, so the element has to be
        // marked current although its name is not UTF-8.
        link_current(version_dir(c.dir_name));
        const std::string escaped = "{\"version\":\"" + std::string(c.json_name) +
                                    "\",\"current\":true,\"path\":\"" + versions_dir() + "/" +
                                    c.json_name + "\"}";
        // Each parses as a version older than 3.13.0.
        EXPECT_EQ(std::string(kavel_list_installed_json()),
                  list({element("3.13.0", false), escaped}));
        std::filesystem::remove(version_dir(c.dir_name));
        ::unlink(current_link().c_str());
    }
}

TEST_F(installed_list, a_cut_that_splits_a_character_escapes_the_lead_byte_it_keeps) {
    // 62 letters and a two-byte character make 64 bytes, one more than the version field keeps.
    // The lone 0xC3 left at the end is no longer valid UTF-8 and is escaped, while the path still
    // has the whole character.
    const std::string dir_name = std::string(62, 'a') + "\xc3\xa9";  // byte 63 is the lead byte
    install_dir(dir_name);
    EXPECT_EQ(std::string(kavel_list_installed_json()),
              "[{\"version\":\"" + std::string(62, 'a') +
                  "\\uDCC3\",\"current\":false,\"path\":\"" + version_dir(dir_name) + "\"}]");
}

TEST_F(installed_list, keeps_only_the_first_256_directories_read) {
    // With 300 directories, 44 are dropped. Which ones depends on the reading order and not on the
    // version, so even the newest may be missing from the list.
    for (int i = 0; i < 300; ++i) install_dir("3.0." + std::to_string(i));
    std::vector<std::string> first_read;
    {
        DIR *dir = ::opendir(versions_dir().c_str());
        ASSERT_NE(dir, nullptr);
        while (const dirent *entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            // The two dot entries do not count towards the 256. Everything else here is a
            // directory made by this test, so no further filter is needed to predict the library's
            // choice.
            if (name != "." && name != ".." && first_read.size() < 256) first_read.push_back(name);
        }
        ::closedir(dir);
    }
    // std::sort may reorder equal elements, but the versions 3.0.0 to 3.0.299 are all different,
    // so the result is unambiguous.
    std::sort(first_read.begin(), first_read.end(), [](const auto &a, const auto &b) {
        return kavel_semver_compare(a.c_str(), b.c_str()) > 0;
    });
    std::vector<std::string> elements;
    for (const auto &name : first_read) elements.push_back(element(name, false));
    EXPECT_EQ(std::string(kavel_list_installed_json()), list(elements));
}

TEST_F(installed_list, holds_one_text_until_the_next_call_or_cleanup) {
    install_dir("3.12.6");
    const char *first = kavel_list_installed_json();
    EXPECT_EQ(first, kavel::s_installed_json_buf);
    const char *second = kavel_list_installed_json();  // first is freed here
    // The pointer is compared with the library's variable and not with the first result, since the
    // allocator may hand out the same address again. From here on the first pointer must not be
    // read.
    EXPECT_EQ(second, kavel::s_installed_json_buf);
    EXPECT_EQ(std::string(second), list({element("3.12.6", false)}));
    kavel_cleanup();
    EXPECT_EQ(kavel::s_installed_json_buf, nullptr);
}

TEST_F(installed_list, never_touches_the_last_error) {
    // The message is planted first so that both a replaced and a cleared error would show. Without
    // the versions directory and the current link, both calls then take their paths for missing
    // entries.
    kavel::set_error(kavel::error_category::internal, "earlier failure");
    std::filesystem::remove_all(versions_dir());
    kavel_list_installed_json();
    kavel_get_current_version();
    EXPECT_STREQ(kavel_last_error(), "earlier failure");
}

// Each entry's status decides, not its directory entry type: in a versions
// directory that may be read but not searched, no version can be used.
TEST_F(installed_list, lists_nothing_from_a_directory_that_cannot_be_searched) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to nobody";
    // The unprivileged child has to pass through the root directory to reach the versions; if it
    // could not, both modes below would list nothing.
    ASSERT_EQ(::chmod(root().c_str(), 0755), 0);
    install_dir("3.12.6");
    install_dir("3.13.0");
    struct mode_case {
        mode_t mode;
        std::string listed;
    };
    // Mode 0444 lets the child read the names but not look up their status, so nothing is listed.
    // Mode 0555 adds the search permission, and both versions appear.
    const mode_case k_modes[] = {
        {0444, "[]"},
        {0555, list({element("3.13.0", false), element("3.12.6", false)})},
    };
    for (const auto &c : k_modes) {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(::chmod(versions_dir().c_str(), c.mode), 0);
        // Privileges are dropped in a child so that the parent stays root and can change the mode
        // for the next case. Exit code 2 separates a failed drop from a wrong listing, which
        // arrives through the report.
        kavel::test::forked_child child([&] {
            if (!kavel::test::drop_to_nobody()) return 2;
            kavel_init(root().c_str());
            kavel::test::report_to_parent(kavel_list_installed_json());
            return 0;
        });
        const auto outcome = child.wait();
        ASSERT_EQ(outcome.how, kavel::test::child_end::exited);
        ASSERT_EQ(outcome.code, 0) << "cannot drop to nobody";
        EXPECT_EQ(outcome.report, c.listed);
    }
    ASSERT_EQ(::chmod(versions_dir().c_str(), 0755), 0);
}

// The names the library resolves requests on are the list's own, in its
// order; gathering them reads no link and rewrites no text.
TEST_F(installed_list, version_names_are_the_lists_versions_without_its_text) {
    for (const char *name : {"3.9.19", "3.13.0", "3.12.6", "3.12.10", "3.12"})
        make_dirs(version_dir(name));
    write_file(versions_dir() + "/3.15.0", "a file");
    const char *text = kavel_list_installed_json();
    const std::string listed = text;
    std::vector<std::string> versions;
    for (const auto &row : kavel::json::parse(listed)) versions.push_back(row.at("version"));

    // The link is made after the listing on purpose. The listing reads the link and found none, so
    // the buffer for the current version is empty; if gathering the names read the link, the
    // buffer would now hold 3.12.6.
    ASSERT_EQ(::symlink(version_dir("3.12.6").c_str(), current_link().c_str()), 0);
    EXPECT_EQ(kavel::installed_version_names(), versions);
    // The address and the content are both checked, because a text could be replaced by a new
    // allocation or rewritten in place.
    EXPECT_EQ(kavel::s_installed_json_buf, text);
    EXPECT_EQ(std::string(text), listed);
    EXPECT_STREQ(kavel::s_current_ver_buf, "") << "the link is not read";
}

TEST(installed_list_uninitialised, first_call_creates_the_default_tree) {
    temp_dir home;
    kavel::test::env_guard environment;
    environment.set("HOME", home.path());
    // Drops any state an earlier test left, so that the listing below has to initialise the
    // library by itself. HOME is already set by then, so the default tree lands in the temporary
    // directory.
    kavel_cleanup();
    EXPECT_STREQ(kavel_list_installed_json(), "[]");
    EXPECT_TRUE(exists(home / ".quendrel-kavel/versions"));
    EXPECT_TRUE(exists(home / ".quendrel-kavel/downloads"));
    EXPECT_STREQ(kavel_get_current_version(), "");
    // Ends the state tied to this temporary home, so that a later test does not start with it.
    kavel_cleanup();
}

}  // namespace
