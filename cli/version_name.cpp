/*
 * Tidies and tests version names as plain text, without looking at the disk.
 */
#include "version_name.h"

#include <cctype>

namespace kavel::cli {
namespace {

// The library holds a version name in 64 bytes.
constexpr std::size_t k_version_name_max = 63;

bool is_blank_char(char c) {
    // The cast is needed because isspace is undefined for negative values other than EOF.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

std::string normalized_version(std::string_view text) {
    while (!text.empty() && is_blank_char(text.front())) text.remove_prefix(1);
    // Drops a single letter: "v3.12.6" gives "3.12.6", but "vv3" gives "v3".
    if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
    // Cut after the prefix is gone, so that does not count, and before the last trimming, as the
    // cut may leave a blank at the end.
    text = text.substr(0, k_version_name_max);
    while (!text.empty() && is_blank_char(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank_char(text.back())) text.remove_suffix(1);
    return std::string(text);
}

bool is_version_component(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\") == std::string_view::npos;
}

bool is_blank(std::string_view text) {
    // An empty text counts as blank.
    for (char c : text)
        if (!is_blank_char(c)) return false;
    return true;
}

}  // namespace kavel::cli
