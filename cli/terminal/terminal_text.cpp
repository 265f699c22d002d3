/*
 * Makes a copy of a text in which whatever a terminal could take for a control becomes '?'. ASCII
 * is judged byte by byte; from 0x80 on, utf8_sequence_at() decides whether a whole character
 * starts there.
 */
#include "terminal/terminal_text.h"

namespace kavel::cli {
namespace {

constexpr char k_replacement = '?';
constexpr unsigned char k_delete = 0x7f;

struct utf8_sequence {
    std::size_t length;  // 0: not valid UTF-8
    bool control;        // a C1 control, U+0080 to U+009F
};

// The valid UTF-8 sequence at text[at], if there is one.
utf8_sequence utf8_sequence_at(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    char32_t code = 0;
    // 0x80 to 0xc1 cannot begin a character: they are continuation bytes or leads of overlong
    // forms.
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        code = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        code = lead & 0x0f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return {0, false};
    }
    // Checked before the loop, which would otherwise read past the end of a text cut inside a
    // character.
    if (at + length > text.size()) return {0, false};
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xc0) != 0x80) return {0, false};
        // Each continuation byte adds six bits: c2 85 gives (2 << 6) | 5 = 0x85, a C1 control.
        code = (code << 6) | (byte(at + i) & 0x3f);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
    const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // The table is indexed by length. e0 80 85 decodes to 5, below 0x800 for three bytes, and is
    // refused.
    if (code < smallest[length] || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff)
        return {0, false};
    // The code is at least 0x80 here, so one comparison finds the C1 range.
    return {length, code <= 0x9f};
}

std::string replaced_controls(std::string_view text, bool keep_lines) {
    std::string shown;
    // A replacement is never longer than what it replaces, so this is room enough.
    shown.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c < 0x80) {
            const bool kept_break = keep_lines && (c == '\n' || c == '\t');
            // A carriage return is replaced even when lines are kept.
            shown += (c < 0x20 || c == k_delete) && !kept_break ? k_replacement : text[at];
            ++at;
            continue;
        }
        if (const utf8_sequence sequence = utf8_sequence_at(text, at); sequence.length > 0) {
            if (sequence.control)
                shown += k_replacement;
            else
                shown.append(text.substr(at, sequence.length));
            at += sequence.length;
        } else {
            shown += k_replacement;
            // Moves on by one byte only, so a good character right after a bad byte survives: e2
            // followed by "A" becomes "?A".
            ++at;
        }
    }
    return shown;
}

}  // namespace

std::string terminal_text(std::string_view text) {
    return replaced_controls(text, false);
}

std::string terminal_lines(std::string_view text) {
    return replaced_controls(text, true);
}

}  // namespace kavel::cli
