// The library's JSON with bytes that are not UTF-8 escaped as lone
// surrogates ("\uDCxx"), read back as those bytes.
#include "host/library_json.h"

#include <gtest/gtest.h>

namespace kavel::cli {
namespace {

struct escape_case {
    const char *name;
    std::string json;
    std::string read;  // the one string of the array, as bytes
};

TEST(library_json, lone_surrogate_escapes_are_read_as_the_bytes_they_stand_for) {
    const escape_case cases[] = {
        {"a byte of a path", R"(["/r\uDCFF/versions"])", "/r\xff/versions"},
        {"the lowest and two in a row", R"(["\uDC80\udcc1x"])", "\x80\xc1x"},
        {"an escaped backslash is no escape", R"(["\\uDC80"])", "\\uDC80"},
        {"a real pair stays a character", R"(["\uD83D\uDE00"])", "\xF0\x9F\x98\x80"},
        {"UTF-8 and other escapes pass", R"(["caf\u00e9 \"q\" \n é"])", "caf\xc3\xa9 \"q\" \n é"},
        {"below the escaped bytes", R"(["\uDC7F"])", ""},  // a lone surrogate JSON refuses
    };
    for (const escape_case &c : cases) {
        SCOPED_TRACE(c.name);
        const nlohmann::json document = parse_library_json(c.json.c_str());
        if (c.read.empty()) {
            EXPECT_TRUE(document.is_discarded());
            continue;
        }
        ASSERT_TRUE(document.is_array()) << readable_json(c.json);
        EXPECT_EQ(document[0].get<std::string>(), c.read);
    }
}

TEST(library_json, members_and_keys_are_restored_in_nested_documents) {
    const nlohmann::json document =
        parse_library_json(R"({"removed":[{"path":"/r\uDCE9/a","bytes":1}],"n":null})");
    ASSERT_TRUE(document.is_object());
    EXPECT_EQ(document["removed"][0]["path"].get<std::string>(), "/r\xe9/a");
    EXPECT_EQ(document["removed"][0]["bytes"].get<int>(), 1);
    EXPECT_TRUE(parse_library_json("not json").is_discarded());
    EXPECT_TRUE(parse_library_json(nullptr).is_discarded());
}

}  // namespace
}  // namespace kavel::cli
