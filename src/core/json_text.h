// JSON documents written as the library's compact result texts.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace kavel {

using json = nlohmann::ordered_json;

// What the writer does with a string that is not valid UTF-8: refuse it
// (json::type_error), or write U+FFFD in place of each invalid sequence.
enum class invalid_utf8 { refuse, replace };

// Compact text (no white space, "/" unescaped, UTF-8 as it is). Throws
// json::type_error for a string that is not valid UTF-8 (unless replaced),
// std::bad_alloc when memory runs out. Written element by element, an array
// gives the same text as written whole.
std::string json_to_text(const json &document, invalid_utf8 strings = invalid_utf8::refuse);

// The same text in memory from malloc, for the host to read and the library
// to free; nullptr when the document cannot be written (a string that is not
// valid UTF-8) or memory runs out.
char *json_to_heap_text(const json &document) noexcept;

}  // namespace kavel
