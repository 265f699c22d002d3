#include "core/json_text.h"

#include <cstdlib>
#include <cstring>
#include <string>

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
        ++i;
    }
}

}  // namespace

std::string json_to_text(const json &document, invalid_utf8 strings) {
    // Compact; refusing throws on invalid UTF-8.
    std::string text =
        document.dump(-1, ' ', false,
                      strings == invalid_utf8::replace ? json::error_handler_t::replace
                                                       : json::error_handler_t::strict);
    upper_case_unicode_escapes(text);
    return text;
}

char *json_to_heap_text(const json &document) noexcept {
    try {
        const std::string text = json_to_text(document);
        auto *copy = static_cast<char *>(std::malloc(text.size() + 1));
        if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
        return copy;
    } catch (...) {
        return nullptr;
    }
}

}  // namespace kavel
