/*
 * Makes archive entry names relative and rejects those that climb with "..".
 */
#include "install/entry_name.h"

#include <algorithm>

namespace kavel {
namespace {

bool is_separator(char c) noexcept {
    return c == '/' || c == '\\';
}

}  // namespace

bool has_parent_component(std::string_view name) noexcept {
    std::size_t start = 0;
    // With <=, start never passes the end in substr, which would throw.
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !is_separator(name[end])) ++end;
        if (name.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

std::string sanitize_entry_name(std::string_view raw) {
    // "../../a\b" continues as "a\b", and ".hidden" loses its dot.
    const std::size_t first = raw.find_first_not_of("./\\");
    if (first == std::string_view::npos) return {};
    const std::string_view rest = raw.substr(first);
    // Leading ".." components are gone already; "a/../b" is rejected here.
    if (has_parent_component(rest)) return {};
    std::string name(rest);
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

}  // namespace kavel
