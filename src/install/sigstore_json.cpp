/*
 * Looks up members of parsed JSON by name and kind, so that a wrong kind reads the same as an
 * absent member. The object, array and string lookups return pointers into the caller's document,
 * good only while it lives unchanged; bytes and count give values of their own.
 */
#include "install/sigstore_json.h"

#include <limits>

#include "core/base64.h"

namespace kavel::sigstore_json {

namespace {

const json *member(const json &parent, const char *name) {
    if (!parent.is_object()) return nullptr;
    const auto found = parent.find(name);
    return found == parent.end() ? nullptr : &*found;
}

std::optional<std::int64_t> decimal(std::string_view text) {
    constexpr std::int64_t k_max = std::numeric_limits<std::int64_t>::max();
    if (text.empty() || text.size() > 19) return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        // Tested before multiplying, as signed overflow is undefined: at 922337203685477580 a
        // further digit 7 passes, (k_max - 7) / 10 being that same value, while 8 is refused, its
        // quotient being one less.
        if (value > (k_max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

const json *object(const json &parent, const char *name) {
    const json *found = member(parent, name);
    return found && found->is_object() ? found : nullptr;
}

const json *array(const json &parent, const char *name) {
    const json *found = member(parent, name);
    return found && found->is_array() ? found : nullptr;
}

const std::string *string(const json &parent, const char *name) {
    const json *found = member(parent, name);
    return found && found->is_string() ? &found->get_ref<const std::string &>() : nullptr;
}

std::optional<std::string> bytes(const json &parent, const char *name) {
    const std::string *text = string(parent, name);
    return text ? base64_decode(*text) : std::nullopt;
}

std::optional<std::int64_t> count(const json &parent, const char *name) {
    const json *found = member(parent, name);
    if (!found) return std::nullopt;
    if (found->is_string()) return decimal(found->get_ref<const std::string &>());
    // A parsed number that is negative or has a fraction is not stored as unsigned, and falls
    // through to nullopt.
    if (found->is_number_unsigned() &&
        found->get<std::uint64_t>() <= std::uint64_t{std::numeric_limits<std::int64_t>::max()})
        return static_cast<std::int64_t>(found->get<std::uint64_t>());
    return std::nullopt;
}

}  // namespace kavel::sigstore_json
