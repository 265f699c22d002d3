/*
 * Turns a typed version argument into a request and picks the candidate names that satisfy it.
 * Parsing sorts trimmed text into the word "latest", a specifier when it opens with an operator
 * character, or a plain version reduced to its release components. The kind set there decides how
 * names are accepted, and both the filtering and the newest-match search rest on that one test.
 */
#include "version_request.h"

#include <cctype>

#include "kavel.h"

namespace kavel::cli {
namespace {

constexpr std::string_view k_latest = "latest";
// Written before a version by other tools: "python3.12", "py3.12".
constexpr std::string_view k_name_prefixes[] = {"python", "py"};
// Written after a prefix: "3.12.x", "3.12.*".
constexpr std::string_view k_wildcards[] = {".x", ".X", ".*"};

bool starts_with_operator(std::string_view text) {
    return !text.empty() && std::string_view("=!<>~").find(text.front()) != std::string_view::npos;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    // Only the text is lowered, so prefixes must be given in lower case.
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

// "python3.12", "py3.12", "v3.12", "V3.12" and "v 3.12" all give "3.12".
std::string_view without_name_prefix(std::string_view text) {
    // The longer prefix has to come first: with "py" ahead, "python3.12" would leave "thon3.12".
    for (std::string_view prefix : k_name_prefixes)
        if (starts_with_ignoring_case(text, prefix)) return trimmed(text.substr(prefix.size()));
    if (!text.empty() && (text.front() == 'v' || text.front() == 'V'))
        return trimmed(text.substr(1));
    return text;
}

}  // namespace

std::optional<version_request> version_request::parse(std::string_view typed) {
    std::string_view text = trimmed(typed);
    version_request request;
    if (text == k_latest) {
        request.kind_ = form::latest;
        request.text_ = std::string(k_latest);
        return request;
    }
    if (starts_with_operator(text)) {
        auto spec = parse_specifier(text);
        if (!spec) return std::nullopt;
        return from_specifier(std::move(*spec));
    }
    text = without_name_prefix(text);
    // At most one wildcard comes off, so "3.12.x" is stored as "3.12" and matches by its two
    // components.
    for (std::string_view wildcard : k_wildcards) {
        if (text.ends_with(wildcard)) {
            text.remove_suffix(wildcard.size());
            break;
        }
    }
    auto components = release_components(text);
    if (!components) return std::nullopt;
    request.kind_ = form::version;
    request.text_ = std::string(text);
    request.components_ = std::move(*components);
    return request;
}

version_request version_request::from_specifier(cli::specifier spec) {
    version_request request;
    request.kind_ = form::specifier;
    // The text is taken before the move, which may leave spec without it.
    request.text_ = spec.text();
    request.spec_ = std::move(spec);
    return request;
}

std::string version_request::shell_text() const {
    // Unquoted, a shell would read "<" and ">" in a specifier as redirections.
    return kind_ == form::specifier ? "'" + text_ + "'" : text_;
}

bool version_request::names_one_release() const {
    constexpr std::size_t k_release_components = 3;
    return kind_ == form::version && components_.size() == k_release_components;
}

bool version_request::accepts(std::string_view name) const {
    switch (kind_) {
        case form::latest:
            return true;
        case form::specifier:
            return spec_.admits(name);
        case form::version: {
            if (name == text_) return true;
            auto components = release_components(name);
            // A request matches as a prefix of whole components: "3.12" accepts "3.12.4", while
            // "3.1" refuses "3.12.0". Refusing shorter names also keeps the loop's index in range.
            if (!components || components->size() < components_.size()) return false;
            for (std::size_t i = 0; i < components_.size(); ++i)
                if ((*components)[i] != components_[i]) return false;
            return true;
        }
    }
    return false;
}

std::vector<std::string> version_request::matches(
    const std::vector<std::string> &candidates) const {
    std::vector<std::string> accepted;
    for (const std::string &candidate : candidates)
        if (accepts(candidate)) accepted.push_back(candidate);
    return accepted;
}

std::optional<std::string> version_request::newest_match(
    const std::vector<std::string> &candidates) const {
    std::optional<std::string> best;
    for (const std::string &candidate : matches(candidates)) {
        // An exact name beats a newer one: "3.12" picks "3.12" even when "3.12.4" is a candidate.
        if (kind_ == form::version && candidate == text_) return candidate;
        // On a tie the earlier candidate stays; with no match the result is nullopt.
        if (!best || kavel_semver_compare(candidate.c_str(), best->c_str()) > 0) best = candidate;
    }
    return best;
}

}  // namespace kavel::cli
