/*
 * Carries bytes that are not UTF-8 through a strict JSON parser by a detour. parse_library_json
 * has readable_json rewrite their escapes in the raw text, parses the result, then has
 * original_bytes undo the rewrite in the string values. The two conversions must stay mirror
 * images: byte 85 goes in as U+10FF85, which the parser stores as F4 8F BE 85, and those four
 * bytes become 85 again.
 */
#include "host/library_json.h"

#include <cstdio>

namespace kavel::cli {
namespace {

// U+10FFxx in UTF-8: F4 8F BE/BF and a continuation byte.
constexpr unsigned char k_lead = 0xF4, k_second = 0x8F;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The four hexadecimal digits after "\u" at text[at], or -1.
int escape_value(std::string_view text, std::size_t at) {
    if (at + 4 > text.size()) return -1;
    int value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const int digit = hex_value(text[i]);
        if (digit < 0) return -1;
        value = value * 16 + digit;
    }
    return value;
}

// The range starts at 80 because a byte below that is ASCII and needs no such escape. The -1 of a
// malformed escape falls outside it too.
bool is_escaped_byte(int value) {
    return value >= 0xDC80 && value <= 0xDCFF;
}

void restore_strings(nlohmann::json &value) {
    if (value.is_string()) {
        value = original_bytes(value.get_ref<const std::string &>());
    } else if (value.is_structured()) {
        for (auto &member : value) restore_strings(member);
    }
}

}  // namespace

std::string readable_json(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // A low surrogate right after a high one is the second half of an ordinary pair, so it must be
    // copied as it stands.
    bool after_high_surrogate = false;
    for (std::size_t at = 0; at < text.size();) {
        if (text[at] != '\\' || at + 1 >= text.size()) {
            out += text[at++];
            after_high_surrogate = false;
            continue;
        }
        if (text[at + 1] != 'u') {
            // Any other escape, "\\" included, is copied whole.
            out.append(text.substr(at, 2));
            at += 2;
            after_high_surrogate = false;
            continue;
        }
        const int value = escape_value(text, at + 2);
        if (is_escaped_byte(value) && !after_high_surrogate) {
            char pair[13];
            std::snprintf(pair, sizeof pair, "\\uDBFF\\uDF%02X", value & 0xFF);
            out += pair;
        } else {
            out.append(text.substr(at, value < 0 ? 2 : 6));
        }
        after_high_surrogate = value >= 0xD800 && value <= 0xDBFF;
        at += value < 0 ? 2 : 6;
    }
    return out;
}

std::string original_bytes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
        if (byte(at) == k_lead && at + 3 < text.size() && byte(at + 1) == k_second &&
            (byte(at + 2) == 0xBE || byte(at + 2) == 0xBF)) {
            // U+10FFxx: xx is 0x80 + the low six bits, or 0xC0 + them.
            const unsigned char low = byte(at + 3) & 0x3F;
            // F4 8F BF 85 gives 0xC0 | 0x05, the byte C5.
            out += static_cast<char>((byte(at + 2) == 0xBE ? 0x80 : 0xC0) | low);
            at += 3;
            continue;
        }
        out += text[at];
    }
    return out;
}

nlohmann::json parse_library_json(const char *text) {
    nlohmann::json document =
        nlohmann::json::parse(readable_json(text ? text : ""), nullptr, false);
    // Restored strings may no longer be UTF-8, and dump() throws on such a string by default.
    if (!document.is_discarded()) restore_strings(document);
    return document;
}

}  // namespace kavel::cli
