/*
 * Checks that an archive entry's name becomes a relative path with forward slashes, or an empty
 * one when nothing is left or a ".." component remains, and that such components are recognised
 * between either kind of separator.
 */
#include "install/entry_name.h"

#include <gtest/gtest.h>

namespace {

struct entry_name_case {
    const char *raw;
    const char *path;  // "" when the entry is skipped
};

// The strip takes a leading run of dots and separators, not whole components, so ".hidden" loses
// its dot; a "." component further in stays.
constexpr entry_name_case k_entry_names[] = {
    {"python.exe", "python.exe"},
    {"./python.exe", "python.exe"},
    {"/Lib/os.py", "Lib/os.py"},
    {".hidden", "hidden"},
    {"..\\..\\evil.txt", "evil.txt"},
    {"../evil.txt", "evil.txt"},
    {"/abs", "abs"},
    {"./\\./.x/y", "x/y"},
    {"Lib\\site-packages\\x.pth", "Lib/site-packages/x.pth"},
    {"DLLs/", "DLLs/"},
    {"Lib/./os.py", "Lib/./os.py"},
    {"Lib/..py/x", "Lib/..py/x"},
    {"Lib/a..", "Lib/a.."},
    // Skipped: nothing left, or a ".." component anywhere after the strip.
    {"", ""},
    {"./", ""},
    {"...", ""},
    {"/\\/", ""},
    {"Lib/../../evil.txt", ""},
    {"Lib/..", ""},
    {"Lib\\..\\x", ""},
    {"a/../b", ""},
    {"a/..\\", ""},
};

TEST(sanitize_entry_name, strips_the_leading_run_and_skips_parent_components) {
    for (const auto &c : k_entry_names) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(kavel::sanitize_entry_name(c.raw), c.path);
    }
}

TEST(has_parent_component, looks_at_whole_components_between_both_separators) {
    EXPECT_TRUE(kavel::has_parent_component(".."));
    EXPECT_TRUE(kavel::has_parent_component("a/.."));
    EXPECT_TRUE(kavel::has_parent_component("..\\a"));
    EXPECT_TRUE(kavel::has_parent_component("a//..//b"));
    // Names that merely begin with two dots or more are ordinary components.
    EXPECT_FALSE(kavel::has_parent_component("a/...b/..c"));
    EXPECT_FALSE(kavel::has_parent_component(""));
    EXPECT_FALSE(kavel::has_parent_component("a/./b"));
}

}  // namespace
