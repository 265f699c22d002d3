#include "core/json_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

std::string written_as_bytes(const std::string &text) {
    std::string out;
    kavel::append_json_string_of_bytes(out, text);
    return out;
}

// Checked against the JSON writer itself, so the two never disagree on what
// is UTF-8 or on how a string is escaped.
TEST(json_string_of_bytes, agrees_with_the_json_writer_wherever_that_writes) {
    constexpr const char *k_samples[] = {
        "",
        "plain",
        "quote\" back\\ slash/",
        "\b\f\n\r\t\x01\x1f\x7f",
        "caf\xc3\xa9",
        "\xe2\x82\xac",
        "\xef\xbf\xbf",
        "\xf0\x90\x80\x80",
        "\xf4\x8f\xbf\xbf",
        "\xed\x9f\xbf",
        "\xee\x80\x80",
        "\xf1\x80\x80\x80",
        "\xf3\xbf\xbf\xbf",
        "\x80",
        "\xbf",
        "\xc1\xbf",
        "\xc2",
        "\xc2\x7f",
        "\xe0\x9f\xbf",
        "\xe1\x80",
        "\xe1\x80\xc0",
        "\xed\xbf\xbf",
        "\xf0\x8f\xbf\xbf",
        "\xf5\x80\x80\x80",
        "\xf8\x88\x80\x80\x80",
        "\xfe",
        "\xff",
        "ok\xf0\x9f\x90",
    };
    for (const std::string sample : k_samples) {
        SCOPED_TRACE(testing::PrintToString(sample));
        char *written = kavel::json_to_heap_text(kavel::json(sample));
        bool all_utf8 = true;
        for (std::string_view rest = sample; !rest.empty();) {
            const std::size_t length = kavel::utf8_sequence_length(rest);
            if (length == 0) all_utf8 = false;
            rest.remove_prefix(length == 0 ? 1 : length);
        }
        EXPECT_EQ(all_utf8, written != nullptr);
        if (written) {
            EXPECT_EQ(written_as_bytes(sample), written);
        } else {
            EXPECT_NE(written_as_bytes(sample).find("\\uDC"), std::string::npos);
        }
        std::free(written);
    }
}

struct escape_case {
    const char *bytes;
    const char *json;  // as Python writes the surrogateescape decoding of bytes
};
constexpr escape_case k_escapes[] = {
    {"\x80", R"("\uDC80")"},
    {"\xc1\xbf", R"("\uDCC1\uDCBF")"},
    {"\xc2\x7f", "\"\\uDCC2\x7f\""},
    {"\xe0\x9f\xbf", R"("\uDCE0\uDC9F\uDCBF")"},
    {"\xe1\x80\xc0", R"("\uDCE1\uDC80\uDCC0")"},
    {"\xed\xa0\x80", R"("\uDCED\uDCA0\uDC80")"},
    {"\xf4\x90\x80\x80", R"("\uDCF4\uDC90\uDC80\uDC80")"},
    {"\xf8\x88\x80\x80\x80", R"("\uDCF8\uDC88\uDC80\uDC80\uDC80")"},
    {"ok\xf0\x9f\x90", R"("ok\uDCF0\uDC9F\uDC90")"},
    {"caf\xc3\xa9\xff\n", "\"caf\xc3\xa9\\uDCFF\\n\""},
};

TEST(json_string_of_bytes, writes_each_byte_outside_utf8_as_its_surrogate) {
    for (const auto &c : k_escapes) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
        EXPECT_EQ(written_as_bytes(c.bytes), c.json);
    }
}

}  // namespace
