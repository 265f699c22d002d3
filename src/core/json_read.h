// Strict reading of JSON text.
//
// Standard JSON only: no comments, trailing commas, non-finite numbers, byte
// order mark, NUL byte or text after the value, and strings must be valid
// UTF-8. Where
// an object repeats a key, the first occurrence counts and later ones are
// read and dropped (nlohmann::json on its own would keep the last).
#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "core/json_text.h"

namespace kavel {

// The whole document as a tree into out; false when text is not JSON.
// Throws std::bad_alloc when memory runs out.
bool read_json(std::string_view text, json &out);

enum class json_array_read { elements, not_json, not_array };

// Streams the elements of the root array without building the tree of the
// whole document: each element goes to each, in order, as soon as it is
// complete, and is freed afterwards. Elements are handed over before the end
// of the text has been checked, so act on them only when the result is
// elements. A root that is not an array is checked but not built. When
// members is not empty, only what those members hold is built: an element
// that is an object keeps only the members of those names, a container
// value of one of them becomes null, and an element that is not an object
// is handed over as null. Everything else is checked as JSON but never
// built, so memory stays bounded by the longest string of the text however
// the rest is nested.
// Throws std::bad_alloc (or what each throws).
json_array_read read_json_array(std::string_view text,
                                const std::function<void(const json &element)> &each,
                                std::span<const std::string_view> members = {});

}  // namespace kavel
