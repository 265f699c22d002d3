#include "core/base64.h"

#include <cstdint>

namespace kavel {

namespace {

constexpr std::string_view k_pem_begin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view k_pem_end = "-----END CERTIFICATE-----";
constexpr int k_not_base64 = -1;

int sextet(char c) noexcept {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return k_not_base64;
}

// text without one final line break ("\n" or "\r\n"); false when it has none.
bool strip_line_break(std::string_view &text) {
    if (!text.ends_with('\n')) return false;
    text.remove_suffix(1);
    if (text.ends_with('\r')) text.remove_suffix(1);
    return true;
}

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t at = 0; at < text.size(); at += 4) {
        const bool last = at + 4 == text.size();
        const std::string_view group = text.substr(at, 4);
        // Padding only at the end, and "=" never before the third character.
        const std::size_t padding = last ? (group[3] == '=') + (group[2] == '=') : 0;
        if (padding == 1 && group[2] == '=') return std::nullopt;
        std::uint32_t bits = 0;
        for (std::size_t i = 0; i < 4 - padding; ++i) {
            const int value = sextet(group[i]);
            if (value == k_not_base64) return std::nullopt;
            bits |= static_cast<std::uint32_t>(value) << (18 - 6 * i);
        }
        // The bits the padding stands for are zero in a canonical encoding.
        if ((padding == 1 && (bits & 0xff) != 0) || (padding == 2 && (bits & 0xffff) != 0))
            return std::nullopt;
        out += static_cast<char>(bits >> 16);
        if (padding < 2) out += static_cast<char>(bits >> 8 & 0xff);
        if (padding < 1) out += static_cast<char>(bits & 0xff);
    }
    return out;
}

std::optional<std::string> pem_certificate_der(std::string_view text) {
    if (!text.starts_with(k_pem_begin)) return std::nullopt;
    text.remove_prefix(k_pem_begin.size());
    if (text.starts_with("\r\n")) text.remove_prefix(1);
    if (!text.starts_with('\n')) return std::nullopt;
    text.remove_prefix(1);
    strip_line_break(text);  // the last line may end without one
    if (!text.ends_with(k_pem_end)) return std::nullopt;
    text.remove_suffix(k_pem_end.size());
    if (!strip_line_break(text)) return std::nullopt;

    // What is left is base64 in lines; a lone "\r" stays and is refused.
    std::string encoded;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '\n' || text.substr(at, 2) == "\r\n") continue;
        encoded += text[at];
    }
    auto der = base64_decode(encoded);
    if (!der || der->empty()) return std::nullopt;
    return der;
}

}  // namespace kavel
