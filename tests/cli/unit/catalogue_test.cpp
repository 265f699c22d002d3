// Reading the library's two JSON lists into records.
#include "host/catalogue.h"

#include <gtest/gtest.h>

namespace kavel::cli {

// Found by argument-dependent lookup, so beside the record's own namespace.
bool operator==(const installed_version &a, const installed_version &b) {
    // EXPECT_EQ on two vectors of records comes down to this, one pair at a time and in order. A
    // field left out here would never be checked by the cases below.
    return a.version == b.version && a.current == b.current && a.path == b.path;
}

namespace {

// When valid is false, parse_installed must give no value at all and expected is not looked at. An
// empty expected with valid true is a different outcome: the text was read and held no usable
// element.
struct installed_case {
    const char *what;
    // May be null. The pointer goes to parse_installed as it is, so the null case reaches the
    // parser itself.
    const char *text;
    bool valid;
    std::vector<installed_version> expected;
};

// The cases separate two kinds of bad input. A text that is not one whole JSON array of valid
// UTF-8 is refused outright, while a bad element inside a good array is only dropped. So
// [{"version":3}] gives an empty list, not a failure.
TEST(parse_installed, reads_object_elements_with_a_string_version) {
    const installed_case cases[] = {
        {"null text", nullptr, false, {}},
        {"empty text", "", false, {}},
        {"not JSON", "[{", false, {}},
        {"an object at the top", R"({"version":"3.12"})", false, {}},
        {"a string at the top", R"("3.12")", false, {}},
        {"more after the array", R"([] [])", false, {}},
        {"invalid UTF-8", "[{\"version\":\"3.\xff\"}]", false, {}},
        {"empty list", "[]", true, {}},
        {"as the library writes it",
         R"([{"version":"3.13.0","current":false,"path":"/r/versions/3.13.0"},)"
         R"({"version":"3.12.6","current":true,"path":"/r/versions/3.12.6"}])",
         true,
         {{"3.13.0", false, "/r/versions/3.13.0"}, {"3.12.6", true, "/r/versions/3.12.6"}}},
        {"elements that are not objects are passed over",
         R"([1,"3.9",null,true,[{"version":"3.8"}],{"version":"3.12"}])",
         true,
         {{"3.12", false, ""}}},
        {"no string version", R"([{"version":3},{"path":"/p"},{"version":null}])", true, {}},
        {"other members of another type take defaults",
         R"([{"version":"3.1","current":"yes","path":7}])",
         true,
         {{"3.1", false, ""}}},
        {"nested values are passed over",
         R"([{"version":"3.2","extra":{"version":"x","path":"/no","current":true},)"
         R"("list":[{"path":"/no"}],"path":"/yes"}])",
         true,
         {{"3.2", false, "/yes"}}},
        {"of a repeated key the last counts",
         R"([{"version":"a","current":true,"version":"b","current":false}])",
         true,
         {{"b", false, ""}}},
        {"a repeated version of another type last", R"([{"version":"a","version":1}])", true, {}},
        {"escapes",
         R"([{"version":"3.\u0031","path":"/a\"b\\c"}])",
         true,
         {{"3.1", false, "/a\"b\\c"}}},
    };
    for (const installed_case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto parsed = parse_installed(c.text);
        // A wrong outcome ends the whole test here, so the cases after it are not run.
        ASSERT_EQ(parsed.has_value(), c.valid);
        // A refused text leaves nothing to dereference.
        if (parsed) {
            EXPECT_EQ(*parsed, c.expected);
        }
    }
}

// Three elements go in and two come out: the last has a release_date but no version, so it is
// dropped.
TEST(parse_releases, reads_every_member_a_release_has) {
    const auto parsed =
        parse_releases(R"([{"version":"3.13.0","release_date":"2024-10-07","lts":true,)"
                       R"("download_url":"https://example.invalid/a.zip"},)"
                       R"({"version":"3.12.7","lts":"true"},{"release_date":"2020-01-01"}])");
    ASSERT_TRUE(parsed);
    // Must stop the test on a mismatch, because the lines below index both elements.
    ASSERT_EQ(parsed->size(), 2u);
    EXPECT_EQ((*parsed)[0].version, "3.13.0");
    EXPECT_EQ((*parsed)[0].release_date, "2024-10-07");
    EXPECT_TRUE((*parsed)[0].lts);
    EXPECT_EQ((*parsed)[0].download_url, "https://example.invalid/a.zip");
    EXPECT_EQ((*parsed)[1].version, "3.12.7");
    EXPECT_EQ((*parsed)[1].release_date, "");
    // The text "true" is not a JSON boolean, so lts keeps its default of false.
    EXPECT_FALSE((*parsed)[1].lts);
    EXPECT_FALSE(parse_releases("{}"));
}

}  // namespace
}  // namespace kavel::cli
