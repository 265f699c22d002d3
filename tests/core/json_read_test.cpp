#include "core/json_read.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

TEST(read_json, first_occurrence_of_a_repeated_key_wins_at_every_depth) {
    kavel::json tree;
    ASSERT_TRUE(
        kavel::read_json(R"({"a":1,"b":{"x":[1,{"y":"first","y":"second"}],"x":{"deep":[[]]}},
                                    "a":{"dropped":{"a":3}},"c":[{"k":true,"k":false}]})",
                         tree));
    EXPECT_EQ(tree.dump(), R"({"a":1,"b":{"x":[1,{"y":"first"}]},"c":[{"k":true}]})");
}

TEST(read_json, keeps_member_order_and_every_scalar) {
    kavel::json tree;
    ASSERT_TRUE(kavel::read_json(R"( {"z":null,"m":-12,"a":18446744073709551615,"f":1.5e3,
                                      "s":"\u00e9\/"} )",
                                 tree));
    EXPECT_EQ(tree.dump(),
              "{\"z\":null,\"m\":-12,\"a\":18446744073709551615,\"f\":1500.0,"
              "\"s\":\"\xC3\xA9/\"}");
    ASSERT_TRUE(kavel::read_json("\"just a string\"", tree));
    EXPECT_EQ(tree, "just a string");
}

TEST(read_json, refuses_what_standard_json_does_not_allow) {
    using namespace std::string_literals;
    const std::string k_texts[] = {
        "",
        "[1,]",
        "[1] [2]",
        "// c\n[1]",
        "{\"a\":1,}",
        "[NaN]",
        "[1e999]",
        "[\"\xff\"]",
        "\xEF\xBB\xBF[1]",
        "[\"\\ud800\"]",
        "{'a':1}",
        "[01]",
        // A NUL byte, wherever it stands, as the lexer would end the text there.
        "[1]\0"s,
        "[1]\0 [2]"s,
        "[1\0]"s,
        "\0"s,
        "[\"a\0\"]"s,
    };
    for (const auto &text : k_texts) {
        SCOPED_TRACE(testing::PrintToString(text));
        kavel::json tree = "untouched";
        EXPECT_FALSE(kavel::read_json(text, tree));
        EXPECT_EQ(tree, "untouched");
    }
}

TEST(read_json_array, hands_over_each_element_in_order) {
    std::vector<std::string> seen;
    const auto each = [&seen](const kavel::json &element) { seen.push_back(element.dump()); };

    EXPECT_EQ(kavel::read_json_array(R"([1,{"a":[2],"a":3},[4,[5]],"six",null])", each),
              kavel::json_array_read::elements);
    EXPECT_EQ(seen, (std::vector<std::string>{"1", R"({"a":[2]})", "[4,[5]]", "\"six\"", "null"}));

    seen.clear();
    EXPECT_EQ(kavel::read_json_array("[]", each), kavel::json_array_read::elements);
    EXPECT_TRUE(seen.empty());
}

TEST(read_json_array, keeps_only_the_scalars_of_the_chosen_members) {
    constexpr std::string_view members[] = {"name", "date"};
    std::vector<std::string> seen;
    const auto each = [&seen](const kavel::json &element) { seen.push_back(element.dump()); };

    // The first occurrence of a chosen member wins; a container in its place
    // becomes null, and so does an element that is not an object.
    EXPECT_EQ(
        kavel::read_json_array(
            R"([{"skip":{"name":1},"name":"a","name":"b","date":2},[{"skip":3}],{"skip":4},"x",)"
            R"({"date":[1,{"a":2}],"name":{"name":"deep"}},{"name":{},"name":"late"}])",
            each, members),
        kavel::json_array_read::elements);
    EXPECT_EQ(seen, (std::vector<std::string>{R"({"name":"a","date":2})", "null", "{}", "null",
                                              R"({"date":null,"name":null})", R"({"name":null})"}));

    // A member that is left out is still read as strict JSON.
    for (const char *text :
         {R"([{"skip":[1,],"name":"a"}])", "[{\"skip\":\"\xff\",\"name\":\"a\"}]", R"([[[1,]]])",
          R"([{"name":[{"a":1,}]}])"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(kavel::read_json_array(text, each, members), kavel::json_array_read::not_json);
    }
}

TEST(read_json_array, tells_a_root_that_is_no_array_from_text_that_is_no_json) {
    const auto ignore = [](const kavel::json &) {};
    for (const char *text : {R"({"results":[1,2]})", "\"[1]\"", "7", "null"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(kavel::read_json_array(text, ignore), kavel::json_array_read::not_array);
    }
    for (const char *text : {"{\"a\":}", "[1,2", "[1]]", "[1] x"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(kavel::read_json_array(text, ignore), kavel::json_array_read::not_json);
    }
}

}  // namespace
