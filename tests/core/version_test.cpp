/*
 * Checks how version text is trimmed, normalized, split into numbers and suffix, and ordered.
 * Tables of inputs and expected results drive the loops, and SCOPED_TRACE names the row that
 * fails. Pairs of non-null texts are compared both by kavel_semver_compare and by parse_semver
 * with compare_versions, so the two routes must agree.
 */
#include "core/version.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kavel.h"

using kavel::ParsedVersion;

namespace {

struct trim_case {
    const char *in;
    const char *out;
};
constexpr trim_case k_trim[] = {
    {"", ""}, {"   ", ""}, {"\t3.12\r\n", "3.12"}, {"a b", "a b"}, {" \v\f x \f", "x"},
};

TEST(trim_inplace, strips_both_ends_and_keeps_inner_blanks) {
    for (const auto &c : k_trim) {
        SCOPED_TRACE(c.in);
        // trim_inplace edits its argument, so each row goes into a writable copy; a row of 32
        // bytes or more would be cut here.
        char buf[32];
        std::snprintf(buf, sizeof buf, "%s", c.in);
        kavel::trim_inplace(buf);
        EXPECT_STREQ(buf, c.out);
    }
}

struct normalize_case {
    const char *in;
    const char *out;
};
// Blanks go first, then at most one v of either case, then the blanks behind it, so "v   " ends up
// empty. What follows the v does not matter: "Version" loses its first letter.
constexpr normalize_case k_normalize[] = {
    {" v3.12.1\n", "3.12.1"}, {"V3", "3"}, {"vv3", "v3"}, {"v 3.12", "3.12"}, {"Version", "ersion"},
    {"latest", "latest"},     {"v", ""},   {"   ", ""},   {"v   ", ""},       {"3.12 ", "3.12"},
    {"\tV3.9\r\n", "3.9"},
};

TEST(normalize_version, strips_blanks_and_one_v) {
    for (const auto &c : k_normalize) {
        SCOPED_TRACE(c.in);
        char out[64];
        kavel::normalize_version(c.in, out, sizeof out);
        EXPECT_STREQ(out, c.out);
    }
}

TEST(normalize_version, cuts_at_the_buffer_then_trims) {
    // 62 digits, a blank at byte 63 and more text: the cut keeps 63 bytes and
    // the blank it ends on is trimmed; a blank beyond the cut does not count.
    std::string long_name(62, '1');
    long_name += " tail that is cut off";
    long_name.resize(100, 'x');
    char out[64];
    kavel::normalize_version(long_name.c_str(), out, sizeof out);
    EXPECT_EQ(std::string(out), std::string(62, '1'));

    const std::string hundred(100, '7');
    kavel::normalize_version(hundred.c_str(), out, sizeof out);
    EXPECT_EQ(std::string(out), std::string(63, '7'));
}

struct parse_case {
    const char *in;
    std::int64_t major, minor, patch;
    int has_minor, has_patch;
    const char *prerelease;
};
// A dot sets has_minor even with no digits after it, as in "3.". A suffix needs - or +, so the rc1
// of "3.13.0rc1" is dropped, and so is a fourth number. A number too large for int64 becomes
// INT64_MAX.
const parse_case k_parse[] = {
    {"3.12", 3, 12, 0, 1, 0, ""},
    {"3.", 3, 0, 0, 1, 0, ""},
    {"3.12.0-rc1", 3, 12, 0, 1, 1, "rc1"},
    {"3.12.0+local", 3, 12, 0, 1, 1, "local"},
    {"3.12-rc1", 3, 12, 0, 1, 0, "rc1"},
    {"3.12.1.5", 3, 12, 1, 1, 1, ""},
    {"3.13.0rc1", 3, 13, 0, 1, 1, ""},
    {"latest", 0, 0, 0, 0, 0, ""},
    {"-rc", 0, 0, 0, 0, 0, "rc"},
    {"+build", 0, 0, 0, 0, 0, "build"},
    {"3.-1", 3, -1, 0, 1, 0, ""},
    {" vV v3.9.1", 3, 9, 1, 1, 1, ""},
    {"3.12.0-  rc 2  ", 3, 12, 0, 1, 1, "rc 2"},
    {"99999999999999999999.1", INT64_MAX, 1, 0, 1, 0, ""},
};

TEST(parse_semver, splits_numbers_and_suffix) {
    for (const auto &c : k_parse) {
        SCOPED_TRACE(c.in);
        ParsedVersion v;
        // Filled with junk first, so that a field parse_semver leaves unset shows up instead of
        // passing as zero.
        std::memset(&v, 0x5a, sizeof v);
        kavel::parse_semver(c.in, &v);
        EXPECT_EQ(v.major, c.major);
        EXPECT_EQ(v.minor, c.minor);
        EXPECT_EQ(v.patch, c.patch);
        EXPECT_EQ(v.has_minor, c.has_minor);
        EXPECT_EQ(v.has_patch, c.has_patch);
        EXPECT_STREQ(v.prerelease, c.prerelease);
    }
}

TEST(parse_semver, null_text_gives_zeros_and_long_suffix_is_cut) {
    ParsedVersion v;
    std::memset(&v, 0x5a, sizeof v);
    kavel::parse_semver(nullptr, &v);
    ParsedVersion zero{};
    // Compares whole structs, so the bytes of prerelease behind its terminator must be zero too.
    EXPECT_EQ(std::memcmp(&v, &zero, sizeof v), 0);

    const std::string name = "3.1-" + std::string(100, 'r');
    kavel::parse_semver(name.c_str(), &v);
    EXPECT_EQ(std::string(v.prerelease), std::string(63, 'r'));
}

int sign(int value) {
    return (value > 0) - (value < 0);
}

struct compare_case {
    const char *a;
    const char *b;
    int sign;
};
// A suffix, after + as well as -, puts a version below the same numbers without one. Missing parts
// count as 0, so "3" equals "3.0.0".
const compare_case k_compare[] = {
    {nullptr, nullptr, 0},       {nullptr, "3.12", -1},
    {"3.12", nullptr, 1},        {"3.9", "3.10", -1},
    {"3.13.0", "3.13.0-rc1", 1}, {"3.13.0-rc1", "3.13.0-rc2", -1},
    {"3.13.0rc1", "3.13.0", 0},  {"3.12.0+build", "3.12.0", -1},
    {"3", "3.0.0", 0},           {"3.12", "v3.12.0", 0},
    {"3.12.10", "3.12.9", 1},    {"4", "3.99.99", 1},
    {"3.-1", "3.0", -1},         {"latest", "0", 0},
};

TEST(kavel_semver_compare, orders_by_numbers_then_suffix) {
    for (const auto &c : k_compare) {
        SCOPED_TRACE(std::string(c.a ? c.a : "(null)") + " vs " + (c.b ? c.b : "(null)"));
        EXPECT_EQ(sign(kavel_semver_compare(c.a, c.b)), c.sign);
        // Swapping the arguments must flip the sign.
        EXPECT_EQ(sign(kavel_semver_compare(c.b, c.a)), -c.sign);
        ParsedVersion a;
        ParsedVersion b;
        kavel::parse_semver(c.a, &a);
        kavel::parse_semver(c.b, &b);
        // Parsing turns null into zeros, the same as "0", so only kavel_semver_compare can order
        // null rows.
        if (c.a && c.b) {
            EXPECT_EQ(sign(kavel::compare_versions(a, b)), c.sign);
        }
    }
}

}  // namespace
