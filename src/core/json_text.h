// JSON documents written as the library's compact result texts.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace kavel {

using json = nlohmann::ordered_json;

// Compact text (no white space, "/" unescaped, UTF-8 as it is). Throws
// json::type_error for a string that is not valid UTF-8,
// std::bad_alloc when memory runs out. Written element by element, an array
// gives the same text as written whole.
std::string json_to_text(const json &document);

// The same text in memory from malloc, for the host to read and the library
// to free; nullptr when the document cannot be written (a string that is not
// valid UTF-8) or memory runs out.
char *json_to_heap_text(const json &document) noexcept;

// The length of the strict UTF-8 sequence (no overlong forms, surrogates or
// code points past U+10FFFF, the JSON writer's acceptance) that text starts
// with, or 0 when it starts with a byte that begins none.
std::size_t utf8_sequence_length(std::string_view text) noexcept;

// Appends text as a JSON string, quotes included, escaped as json_to_text
// escapes a string, except that text need not be UTF-8: each byte that is
// not part of a strict UTF-8 sequence is written "\uDCxx" (0xDC00 plus the
// byte, "xx" its two upper-case hexadecimal digits). A reader that decodes
// such lone surrogates as Python's surrogateescape does (json.loads, then
// os.fsencode) gets the bytes back; valid UTF-8 is written as it is.
void append_json_string_of_bytes(std::string &out, std::string_view text);

// Appends "name":value to a JSON object written by hand, after a comma unless
// out holds only its opening brace: a text as append_json_string_of_bytes
// writes it, and null for none.
void append_json_member(std::string &out, const char *name,
                        const std::optional<std::string> &value);
void append_json_member(std::string &out, const char *name, std::optional<long long> value);
void append_json_member(std::string &out, const char *name, std::optional<bool> value);

}  // namespace kavel
