// Members of Sigstore's JSON documents (bundles and trust roots), which are
// protocol buffers written as JSON: bytes are base64, 64-bit integers are
// decimal strings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_text.h"

namespace kavel::sigstore_json {

// The member name of parent when it is of the kind asked for; nullptr when
// parent is not an object, lacks it, or holds another kind.
const json *object(const json &parent, const char *name);
const json *array(const json &parent, const char *name);
const std::string *string(const json &parent, const char *name);

// A bytes member, decoded; nullopt when absent, not a string or not base64.
std::optional<std::string> bytes(const json &parent, const char *name);

// A non-negative 64-bit integer member, written as a decimal string (as
// protocol buffers write it) or as a number; nullopt otherwise.
std::optional<std::int64_t> count(const json &parent, const char *name);

}  // namespace kavel::sigstore_json
