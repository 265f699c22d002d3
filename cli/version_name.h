// Version names as the user types them.
#pragma once

#include <string>
#include <string_view>

namespace kavel::cli {

// The name the library makes of a version argument: leading white space and
// one "v" or "V" dropped, cut to 63 bytes, trimmed. Used to predict the
// version directory an operation will touch; the library gets the raw text.
std::string normalized_version(std::string_view text);

// A name that can be one directory under "versions": not empty, not "." or
// "..", and without "/" or a backslash.
bool is_version_component(std::string_view name);

// Empty, or white space only: an argument that names nothing.
bool is_blank(std::string_view text);

}  // namespace kavel::cli
