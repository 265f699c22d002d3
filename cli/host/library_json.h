// The library's JSON texts as the command reads them. The library writes a
// byte of a path that is not part of UTF-8 (a storage root whose name is
// not) as the escape "\uDCxx", the lone surrogate Python's surrogateescape
// gives it; a strict reader refuses that escape. So each is read as a
// character of plane 16's private use area (U+10FF80 to U+10FFFF), which no
// path of the storage tree holds, and that character is made the byte
// again in every string read.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace kavel::cli {

// text with each "\uDCxx" escape (xx from 80 to FF) that stands alone made
// the escaped pair of U+10FFxx.
std::string readable_json(std::string_view text);

// text read from readable_json's output with each U+10FFxx made byte xx.
std::string original_bytes(std::string_view text);

// The document, every string as the library meant its bytes; discarded
// (is_discarded()) when the text is not JSON.
nlohmann::json parse_library_json(const char *text);

}  // namespace kavel::cli
