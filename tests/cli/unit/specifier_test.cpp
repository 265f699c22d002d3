// Specifiers as requires-python writes them, over release numbers.
#include "specifier.h"

#include <gtest/gtest.h>

namespace kavel::cli {
namespace {

// `canonical` is what text() gives back, which may differ from `text` in its blanks.
struct parse_case {
    const char *text;
    const char *canonical;  // nullptr: not a specifier
};

TEST(parse_specifier, reads_clauses_and_refuses_what_is_not_one) {
    // Canonical form drops blanks but keeps the clauses in the order written: " >= 3.10 , < 3.13 "
    // becomes ">=3.10,<3.13". One bad clause refuses the whole text, as the trailing comma in
    // ">=3.10," shows.
    constexpr parse_case cases[] = {
        {">=3.10", ">=3.10"},
        {">=3.10,<3.13", ">=3.10,<3.13"},
        {" >= 3.10 , < 3.13 ", ">=3.10,<3.13"},
        {"~=3.11", "~=3.11"},
        {"==3.12.*", "==3.12.*"},
        {"!=3.12.1", "!=3.12.1"},
        {"!=3.12.*", "!=3.12.*"},
        {"<=3.12", "<=3.12"},
        {">3", ">3"},
        {"===3.12.6", "===3.12.6"},
        {"~=3", nullptr},       // needs two components
        {">=3.12.*", nullptr},  // a wildcard only after == and !=
        {"=3.12", nullptr},     // no such operator
        {">=3.10,", nullptr},   // an empty clause
        {",>=3.10", nullptr},
        {">=", nullptr},
        {">=three", nullptr},
        {">=3.10a1", nullptr},  // pre-releases are not catalogued
        {"3.12", nullptr},      // a version, not a specifier
        {">=1234567890", nullptr},
        {">=3.12.6.1.2", nullptr},
    };
    for (const parse_case &c : cases) {
        SCOPED_TRACE(c.text);
        auto spec = parse_specifier(c.text);
        if (c.canonical) {
            ASSERT_TRUE(spec.has_value());
            EXPECT_EQ(spec->text(), c.canonical);
        } else {
            EXPECT_FALSE(spec.has_value());
        }
    }
}

// One specifier is asked about one release name, and the name may be something other than a
// release number.
struct admit_case {
    const char *spec;
    const char *release;
    bool admitted;
};

// Components compare as numbers, so 3.9.18 lies below 3.10, and missing ones count as zero, so
// >3.12 refuses 3.12.0. A compatible release fixes all but its last component: ~=3.11 admits
// 3.13.2 but not 4.0.0, while ~=3.11.2 admits 3.11.9 but not 3.12.0. The === operator compares
// spelling, so ===3.12 refuses the 3.12.0 that ==3.12 admits. A name that is no release number,
// such as "3.12.6-custom", is refused even by an open range.
TEST(specifier, admits_releases_as_requires_python_means) {
    constexpr admit_case cases[] = {
        {">=3.10", "3.10.0", true},         {">=3.10", "3.10", true},
        {">=3.10", "3.9.18", false},        {">=3.10", "3.13.1", true},
        {">=3.10,<3.13", "3.12.8", true},   {">=3.10,<3.13", "3.13.0", false},
        {">=3.10,<3.13", "3.9.1", false},   {"<3.13", "3.12.99", true},
        {"~=3.11", "3.11.0", true},         {"~=3.11", "3.13.2", true},
        {"~=3.11", "3.10.9", false},        {"~=3.11", "4.0.0", false},
        {"~=3.11.2", "3.11.2", true},       {"~=3.11.2", "3.11.9", true},
        {"~=3.11.2", "3.12.0", false},      {"~=3.11.2", "3.11.1", false},
        {"==3.12.*", "3.12.0", true},       {"==3.12.*", "3.12", true},
        {"==3.12.*", "3.13.0", false},      {"==3.12.*", "3.1.2", false},
        {"==3.12", "3.12.0", true},         {"==3.12", "3.12.1", false},
        {"!=3.12.1", "3.12.1", false},      {"!=3.12.1", "3.12.2", true},
        {"!=3.12.*", "3.12.4", false},      {"!=3.12.*", "3.11.4", true},
        {">3.12", "3.12.0", false},         {">3.12", "3.12.1", true},
        {"<=3.12", "3.12.0", true},         {"<=3.12", "3.12.1", false},
        {"===3.12.6", "3.12.6", true},      {"===3.12", "3.12.0", false},
        {">=3.10", "3.12.6-custom", false}, {">=3.10", "latest", false},
    };
    for (const admit_case &c : cases) {
        // A specifier appears in several rows, so the trace needs the release as well to tell them
        // apart.
        SCOPED_TRACE(std::string(c.spec) + " " + c.release);
        auto spec = parse_specifier(c.spec);
        ASSERT_TRUE(spec.has_value());
        EXPECT_EQ(spec->admits(c.release), c.admitted);
    }
}

// The result holds numbers and not text, so leading zeros vanish: "03.012" gives 3 and 12.
TEST(release_components, splits_one_to_four_numbers) {
    EXPECT_EQ(release_components("3.12.6"), (std::vector<unsigned>{3, 12, 6}));
    EXPECT_EQ(release_components("03.012"), (std::vector<unsigned>{3, 12}));
    EXPECT_EQ(release_components("3"), (std::vector<unsigned>{3}));
    // The whole text has to fit. Nothing is trimmed, so " 3.12" fails on its blank, and a
    // ten-digit component or a fifth component fails as well.
    for (const char *text :
         {"", ".", "3.", ".3", "3..12", "3.12.6.1.0", "3.12a", "-3", "1234567890", " 3.12"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(release_components(text).has_value());
    }
}

}  // namespace
}  // namespace kavel::cli
