// "did you mean" for mistyped command names.
#include "shell/suggest.h"

#include <gtest/gtest.h>

namespace kavel::cli {
namespace {

struct distance_case {
    const char *a;
    const char *b;
    std::size_t distance;
};

// Swapping two neighbouring letters counts as one step, so "lsit" is 1 away from "list" and not 2.
// Steps add up: "isntal" needs a swap to reach "instal" and then an insertion to reach "install",
// which makes 2.
TEST(edit_distance, counts_insertions_deletions_substitutions_and_swaps) {
    constexpr distance_case cases[] = {
        {"", "", 0},
        {"use", "use", 0},
        {"", "use", 3},
        {"instal", "install", 1},
        {"isntall", "install", 1},
        {"unistall", "uninstall", 1},
        {"lsit", "list", 1},
        {"venv", "env", 1},
        {"detcet", "detect", 1},
        {"abc", "xyz", 3},
        {"isntal", "install", 2},
    };
    for (const distance_case &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(edit_distance(c.a, c.b), c.distance);
        // The distance is the same both ways, since an insertion in one direction is a deletion in
        // the other.
        EXPECT_EQ(edit_distance(c.b, c.a), c.distance);
    }
}

struct suggestion_case {
    const char *typed;
    const char *suggested;  // nullptr: none
};

// Each suggested row is one step from its command. "pni" depends on the swap rule, because two
// substitutions would change most of a three-letter name. "uninstal" has to give "uninstall" at
// distance 1, ahead of "install" at distance 3.
TEST(closest_name, suggests_only_near_commands) {
    const std::vector<std::string> commands = {"list",    "install", "uninstall", "use",
                                               "current", "venv",    "pin",       "which"};
    constexpr suggestion_case cases[] = {
        {"instal", "install"}, {"isntall", "install"},  {"uninstal", "uninstall"},
        {"lst", "list"},       {"usr", "use"},          {"curent", "current"},
        {"pni", "pin"},        {"frobnicate", nullptr}, {"x", nullptr},
        {"remove", nullptr},   {"wich", "which"},
    };
    for (const suggestion_case &c : cases) {
        SCOPED_TRACE(c.typed);
        auto near = closest_name(c.typed, commands);
        if (c.suggested) {
            ASSERT_TRUE(near.has_value());
            EXPECT_EQ(*near, c.suggested);
        } else {
            EXPECT_FALSE(near.has_value()) << *near;
        }
    }
}

// The clause after the semicolon appears only with a suggestion, and neither form ends in a line
// feed, so adding one is left to the caller.
TEST(unknown_command_message, names_the_suggestion_when_there_is_one) {
    EXPECT_EQ(unknown_command_message("instal", {"list", "install"}),
              "unknown command: instal; did you mean 'install'?");
    EXPECT_EQ(unknown_command_message("zzz", {"list", "install"}), "unknown command: zzz");
}

}  // namespace
}  // namespace kavel::cli
