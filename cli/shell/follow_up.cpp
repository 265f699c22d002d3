/*
 * Builds command lines that can be pasted back into a shell. The root lives in one file-wide
 * string, so set_root_option has to run before kavel_command for a hint to carry it, and
 * shell_word quotes it on the way in.
 */
#include "shell/follow_up.h"

#include <cctype>

namespace kavel::cli {
namespace {

std::string s_root_option;

}  // namespace

void set_root_option(std::string root) {
    s_root_option = std::move(root);
}

std::string kavel_command(std::string_view arguments) {
    std::string line = "kavel";
    if (!s_root_option.empty()) line += " --root " + shell_word(s_root_option);
    return line + " " + std::string(arguments);
}

std::string shell_word(const std::string &text) {
    const bool plain = !text.empty() && text.find_first_not_of(
                                            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                            "0123456789._/+-=:,@%") == std::string::npos;
    if (plain) return text;
    std::string quoted = "'";
    // Nothing can be escaped inside single quotes, so a quote closes the string, adds \' and
    // reopens it: it's becomes 'it'\''s'.
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

bool is_plain_version(std::string_view name) {
    if (name.empty() || name.front() == '.' || name.back() == '.') return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        // name[i - 1] stays in range, since a leading dot was refused above.
        if (c == '.' ? name[i - 1] == '.' : !std::isdigit(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

}  // namespace kavel::cli
