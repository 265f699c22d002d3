// Archive entry names turned into paths beneath the version directory.
#pragma once

#include <string>
#include <string_view>

namespace kavel {

// The path an entry is unpacked to, relative to the version directory: the
// leading run of ".", "/" and "\" removed and every "\" turned into "/".
// Empty when the entry is to be skipped: nothing is left, or a component is
// "..", which could reach outside the version directory.
std::string sanitize_entry_name(std::string_view raw);

// True when a component between separators ("/" or "\") is exactly "..".
bool has_parent_component(std::string_view name) noexcept;

}  // namespace kavel
