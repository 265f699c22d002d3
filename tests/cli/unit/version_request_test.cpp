// Version requests: the forms people type, and the version each names.
#include "version_request.h"

#include <gtest/gtest.h>

namespace kavel::cli {
namespace {

using form = version_request::form;

// Where `text` is nullptr the `kind` is only a filler, and the loop never reads it.
struct parse_case {
    const char *typed;
    form kind;
    const char *text;  // nullptr: not a request
};

TEST(version_request, reads_the_forms_other_tools_taught) {
    // One prefix (v, V, python, Python or py) and one trailing wildcard may be taken off, and a
    // version number has to remain. "py3.x" becomes "3", but "vv3" and "3.12.x.x" keep a part that
    // is no number. "pypy3.10" is refused although it starts with "py". Case is forgiven in
    // "V3.12" and "Python3.12" but not in "Latest".
    constexpr parse_case cases[] = {
        {"3.12.6", form::version, "3.12.6"},
        {"3.12", form::version, "3.12"},
        {"3", form::version, "3"},
        {"v3.12", form::version, "3.12"},
        {"V3.12", form::version, "3.12"},
        {" v3.12.1\n", form::version, "3.12.1"},
        {"python3.12", form::version, "3.12"},
        {"Python3.12", form::version, "3.12"},
        {"py3.12", form::version, "3.12"},
        {"3.12.x", form::version, "3.12"},
        {"3.12.*", form::version, "3.12"},
        {"py3.x", form::version, "3"},
        {"latest", form::latest, "latest"},
        {" latest ", form::latest, "latest"},
        {">=3.10", form::specifier, ">=3.10"},
        {">=3.10, <3.13", form::specifier, ">=3.10,<3.13"},
        {"~=3.11", form::specifier, "~=3.11"},
        {"==3.12.*", form::specifier, "==3.12.*"},
        {"!=3.12.1", form::specifier, "!=3.12.1"},
        {"", form::version, nullptr},
        {"   ", form::version, nullptr},
        {"v", form::version, nullptr},
        {"vv3", form::version, nullptr},
        {"..", form::version, nullptr},
        {"3.12/../x", form::version, nullptr},
        {"3.13.0rc1", form::version, nullptr},
        {"*", form::version, nullptr},
        {"Latest", form::version, nullptr},
        {"3.12.x.x", form::version, nullptr},
        {"pypy3.10", form::version, nullptr},
        {">=", form::version, nullptr},
    };
    for (const parse_case &c : cases) {
        // The quotes make blank and empty requests visible in a failure report.
        SCOPED_TRACE(std::string("'") + c.typed + "'");
        auto request = version_request::parse(c.typed);
        if (!c.text) {
            EXPECT_FALSE(request.has_value()) << request->text();
            continue;
        }
        ASSERT_TRUE(request.has_value());
        EXPECT_EQ(request->kind(), c.kind);
        EXPECT_EQ(request->text(), c.text);
    }
}

TEST(version_request, names_one_release_only_in_three_parts) {
    for (const char *typed : {"3.12.6", "v3.12.6", "python3.12.6"})
        EXPECT_TRUE(version_request::parse(typed)->names_one_release()) << typed;
    for (const char *typed : {"3.12", "3", "3.12.x", "latest", "==3.12.6", "3.12.6.1"})
        EXPECT_FALSE(version_request::parse(typed)->names_one_release()) << typed;
}

struct choice_case {
    const char *typed;
    const char *chosen;  // nullptr: none
};

TEST(version_request, newest_match_picks_by_whole_components_and_version_order) {
    // The list is deliberately out of order, so the newest match has to come from comparing the
    // candidates and not from their position. "3.12.10" and "3.12.6" tell numeric order from text
    // order.
    const std::vector<std::string> candidates = {"3.9.18", "3.12.6",  "3.13.1", "3.12.10",
                                                 "3.1.5",  "3.10.14", "3.12",   "v3.11"};
    // An exact name wins only for version requests: "3.12" picks the candidate "3.12", while
    // "==3.12.*" ranks it as 3.12.0 and picks 3.12.10. A shorter request matches whole components,
    // so "3.1" reaches 3.1.5 alone. "~=3.10" may go as far as 3.13.1, but "~=3.10.2" stays within
    // 3.10 and gives 3.10.14.
    constexpr choice_case cases[] = {
        {"latest", "3.13.1"},    {"3.12", "3.12"},  // a candidate named exactly wins
        {"3.12.x", "3.12"},      {"3.1", "3.1.5"},  // never 3.12 or 3.13
        {"3.12.6", "3.12.6"},    {"3", "3.13.1"},
        {"3.9", "3.9.18"},       {"3.11", nullptr},  // "v3.11" is no release number
        {"3.14", nullptr},       {">=3.10,<3.13", "3.12.10"},
        {"~=3.10", "3.13.1"},    {"~=3.10.2", "3.10.14"},
        {"==3.12.*", "3.12.10"}, {"!=3.13.1", "3.12.10"},
        {"<3.10", "3.9.18"},     {">=3.14", nullptr},
    };
    for (const choice_case &c : cases) {
        SCOPED_TRACE(c.typed);
        auto request = version_request::parse(c.typed);
        ASSERT_TRUE(request.has_value());
        auto chosen = request->newest_match(candidates);
        if (c.chosen) {
            ASSERT_TRUE(chosen.has_value());
            EXPECT_EQ(*chosen, c.chosen);
        } else {
            EXPECT_FALSE(chosen.has_value()) << *chosen;
        }
    }
}

// The matches keep the order of the list passed in, which is newest first here.
TEST(version_request, matches_lists_every_accepted_candidate_in_order) {
    const std::vector<std::string> candidates = {"3.13.1", "3.12.10", "3.12.6", "3.1.5"};
    EXPECT_EQ(version_request::parse("3.12")->matches(candidates),
              (std::vector<std::string>{"3.12.10", "3.12.6"}));
    // Both clauses have to hold: the first drops 3.1.5 and the second drops 3.13.1.
    EXPECT_EQ(version_request::parse(">=3.12.6,!=3.13.1")->matches(candidates),
              (std::vector<std::string>{"3.12.10", "3.12.6"}));
    EXPECT_EQ(version_request::parse("latest")->matches(candidates), candidates);
    // No match is an empty list here, where newest_match returns an empty optional.
    EXPECT_TRUE(version_request::parse("3.11")->matches(candidates).empty());
}

}  // namespace
}  // namespace kavel::cli
