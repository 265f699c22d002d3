/*
 * Writes JSON texts by two routes that share one style of escaping. A finished document is dumped
 * by nlohmann and its Unicode escapes are then put in upper case. Text that may hold stray bytes
 * is instead appended by hand to the caller's string, one UTF-8 sequence at a time, with
 * utf8_sequence_length deciding whether bytes are copied or escaped. The member functions build on
 * that second route and expect the caller to write the object's braces.
 */
#include "core/json_text.h"

#include <string>

#include "core/c_handles.h"

namespace kavel {

namespace {

// The library's texts escape control characters with upper-case hex digits
// ("\u001F"); nlohmann writes lower case.
void upper_case_unicode_escapes(std::string &text) {
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '\\') continue;  // every backslash in the output starts an escape
        if (text[i + 1] == 'u')
            for (std::size_t j = i + 2; j < i + 6 && j < text.size(); ++j)
                if (text[j] >= 'a' && text[j] <= 'f') text[j] = char(text[j] - 'a' + 'A');
        // Steps over the escaped character too. A string holding a backslash and then "u00ab" is
        // dumped with two backslashes; without this step the second one would seem to start an
        // escape and the string's own letters would change.
        ++i;
    }
}

constexpr char k_hex_digits[] = "0123456789ABCDEF";
constexpr unsigned k_escaped_byte_base = 0xDC00;  // surrogateescape's U+DC80 to U+DCFF

void append_unicode_escape(std::string &out, unsigned code) {
    out += "\\u";
    // Takes four bits at a time from the top, so the result has four digits, leading zeros
    // included: 0x1F gives 001F.
    for (int shift = 12; shift >= 0; shift -= 4) out += k_hex_digits[(code >> shift) & 0xF];
}

// The escapes of the JSON writer: the two that must be, the short forms it
// prefers, and the other control characters as "\u00XX".
void append_ascii(std::string &out, char c) {
    switch (c) {
        case '"':
            out += "\\\"";
            return;
        case '\\':
            out += "\\\\";
            return;
        case '\b':
            out += "\\b";
            return;
        case '\f':
            out += "\\f";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\t':
            out += "\\t";
            return;
        default:
            if (static_cast<unsigned char>(c) < 0x20)
                append_unicode_escape(out, static_cast<unsigned char>(c));
            else
                out += c;
    }
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view text) noexcept {
    if (text.empty()) return 0;
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const unsigned char lead = p[0];
    if (lead < 0x80) return 1;
    std::size_t continuation = 0;
    // The first continuation byte is narrowed to rule out overlong forms,
    // surrogates (after 0xED) and code points past U+10FFFF (after 0xF4).
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // Leads 0xC0 and 0xC1 could start only overlong forms, 0x80 to 0xBF are continuation bytes,
    // and those above 0xF4 would pass U+10FFFF, so all of them end in the 0 below.
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuation = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuation = 2;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuation = 3;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // The size is tested first, so p[1] and the bytes after it are there to read; a sequence cut
    // off by the end of text gives 0.
    if (text.size() <= continuation || p[1] < low || p[1] > high) return 0;
    for (std::size_t i = 2; i <= continuation; ++i)
        if ((p[i] & 0xC0) != 0x80) return 0;
    return continuation + 1;
}

void append_json_string_of_bytes(std::string &out, std::string_view text) {
    out += '"';
    while (!text.empty()) {
        const std::size_t length = utf8_sequence_length(text);
        if (length == 1) {
            append_ascii(out, text[0]);
        } else if (length > 1) {
            out.append(text.data(), length);
        } else {
            append_unicode_escape(out, k_escaped_byte_base + static_cast<unsigned char>(text[0]));
        }
        text.remove_prefix(length == 0 ? 1 : length);
    }
    out += '"';
}

namespace {

void append_member_name(std::string &out, const char *name) {
    // A length of 1 means just the opening brace. The name is copied without escaping, so it must
    // need none.
    out += out.size() > 1 ? ",\"" : "\"";
    out += name;
    out += "\":";
}

}  // namespace

void append_json_member(std::string &out, const char *name,
                        const std::optional<std::string> &value) {
    append_member_name(out, name);
    if (value)
        append_json_string_of_bytes(out, *value);
    else
        out += "null";
}

void append_json_member(std::string &out, const char *name, std::optional<long long> value) {
    append_member_name(out, name);
    out += value ? std::to_string(*value) : "null";
}

void append_json_member(std::string &out, const char *name, std::optional<bool> value) {
    append_member_name(out, name);
    out += value ? (*value ? "true" : "false") : "null";
}

std::string json_to_text(const json &document) {
    std::string text = document.dump();  // compact; throws on invalid UTF-8
    upper_case_unicode_escapes(text);
    return text;
}

char *json_to_heap_text(const json &document) noexcept {
    try {
        // release() hands the memory to the caller. Exceptions have to end here, because one
        // leaving a noexcept function would terminate the process.
        return heap_copy(json_to_text(document)).release();
    } catch (...) {
        return nullptr;
    }
}

}  // namespace kavel
