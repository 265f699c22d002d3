#include "json_text.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace kavel {

char *json_to_heap_text(const json &document) noexcept {
    try {
        const std::string text = document.dump();  // compact; throws on invalid UTF-8
        auto *copy = static_cast<char *>(std::malloc(text.size() + 1));
        if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
        return copy;
    } catch (...) {
        return nullptr;
    }
}

}  // namespace kavel
