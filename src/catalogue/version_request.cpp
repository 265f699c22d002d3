/*
 * Reads a version request as a person types it, decides which version names satisfy it, and offers
 * both to C hosts. version_request::parse tries "latest", then a leading operator, and last a
 * release number with its decorations removed; the kind it records decides which members accepts
 * consults. newest_match filters candidates through accepts and ranks what remains. The exported
 * functions parse through requested, which sets the error for a bad request, and do their work
 * inside guarded.
 */
#include "catalogue/version_request.h"

#include <cctype>
#include <new>

#include "core/c_handles.h"
#include "core/export_guard.h"
#include "core/json_text.h"
#include "core/state.h"
#include "core/version.h"
#include "kavel.h"

namespace kavel {
namespace {

constexpr std::string_view k_latest = "latest";
// Written before a version by other tools: "python3.12", "py3.12".
constexpr std::string_view k_name_prefixes[] = {"python", "py"};
// Written after a prefix: "3.12.x", "3.12.*".
constexpr std::string_view k_wildcards[] = {".x", ".X", ".*"};
// Release numbers in full: "3.12.6".
constexpr std::size_t k_release_components = 3;

// Only text is lowered, so prefix must be given in lower case.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

// "python3.12", "py3.12", "v3.12", "V3.12" and "v 3.12" all give "3.12".
std::string_view without_name_prefix(std::string_view text) {
    // "python" has to be tried before "py", which would otherwise leave "thon3.12" of
    // "python3.12".
    for (std::string_view prefix : k_name_prefixes)
        if (starts_with_ignoring_case(text, prefix)) return trimmed(text.substr(prefix.size()));
    if (!text.empty() && (text.front() == 'v' || text.front() == 'V'))
        return trimmed(text.substr(1));
    return text;
}

const char *kind_name(version_request::form kind) {
    switch (kind) {
        case version_request::form::latest:
            return "latest";
        case version_request::form::version:
            return "version";
        case version_request::form::specifier:
            return "specifier";
    }
    return "";
}

// The text stays owned by the static handle: a host must not free it, and has to copy it before
// the next call, which releases it even if that request turns out to be invalid.
const char *describe_request_json(const char *typed) {
    static heap_text s_description;
    s_description.reset();
    const auto request = requested(typed);
    if (!request) return "null";
    json description = json::object();
    description["kind"] = kind_name(request->kind());
    description["text"] = request->text();
    description["exact"] = request->names_one_release();
    // The texts are ASCII, so only memory running out stops the writer.
    s_description.reset(json_to_heap_text(description));
    // The exported caller is noexcept, so this has to be caught by the guarded call around it;
    // escaping would end the process.
    if (!s_description) throw std::bad_alloc();
    return s_description.get();
}

}  // namespace

std::optional<version_request> version_request::parse(std::string_view typed) {
    std::string_view text = trimmed(typed);
    version_request request;
    // Case counts here, unlike in the name prefixes: "Latest" falls through to the release number
    // and is refused.
    if (text == k_latest) {
        request.kind_ = form::latest;
        request.text_ = std::string(k_latest);
        return request;
    }
    // A leading operator settles the form: if the specifier is bad, the text is not tried as a
    // release number.
    if (starts_with_operator(text)) {
        auto parsed = parse_specifier(text);
        if (!parsed) return std::nullopt;
        request.kind_ = form::specifier;
        // Taken before the move below, which leaves parsed without its clauses.
        request.text_ = parsed->text();
        request.specifier_ = std::move(*parsed);
        return request;
    }
    // Comes after the operator test, so "v>=3.10" is not a specifier; what remains, ">=3.10", is
    // refused as a number.
    text = without_name_prefix(text);
    for (std::string_view wildcard : k_wildcards) {
        if (text.ends_with(wildcard)) {
            text.remove_suffix(wildcard.size());
            // One wildcard at most is removed: "3.12.x.x" leaves "3.12.x", which
            // release_components refuses.
            break;
        }
    }
    auto components = release_components(text);
    if (!components) return std::nullopt;
    request.kind_ = form::version;
    // "py3.12.x" arrives here as "3.12", with components {3, 12}.
    request.text_ = std::string(text);
    request.components_ = std::move(*components);
    return request;
}

bool version_request::names_one_release() const {
    return kind_ == form::version && components_.size() == k_release_components;
}

bool version_request::accepts(std::string_view name) const {
    switch (kind_) {
        case form::latest:
            return true;
        case form::specifier:
            return specifier_.admits(name);
        case form::version: {
            // An equal name needs no splitting; other names must be release numbers to match.
            if (name == text_) return true;
            auto components = release_components(name);
            // No zeros are filled in, unlike in specifiers: a request for "3.12.0" does not accept
            // the name "3.12".
            if (!components || components->size() < components_.size()) return false;
            for (std::size_t i = 0; i < components_.size(); ++i)
                if ((*components)[i] != components_[i]) return false;
            return true;
        }
    }
    return false;
}

std::optional<std::string> version_request::newest_match(
    const std::vector<std::string> &candidates) const {
    // Points into candidates, which stays unchanged during the loop, so only the winner is copied.
    const std::string *best = nullptr;
    for (const std::string &candidate : candidates) {
        if (!accepts(candidate)) continue;
        // Stops at once, even if a newer match exists: "3.12" picks "3.12" from {"3.12.6",
        // "3.12"}.
        if (kind_ == form::version && candidate == text_) return candidate;
        // Strictly greater, so that the earlier of two equal versions stays.
        if (!best || compare_version_texts(candidate.c_str(), best->c_str()) > 0) best = &candidate;
    }
    if (!best) return std::nullopt;
    return *best;
}

std::optional<version_request> requested(const char *typed) {
    if (typed) {
        if (auto request = version_request::parse(typed)) return request;
    }
    // NULL becomes "" because "%s" must not be given a null pointer.
    set_error(error_category::invalid_argument, "not a version request: %s", typed ? typed : "");
    return std::nullopt;
}

}  // namespace kavel

using namespace kavel;

// No initialisation: requests are read without the storage tree.
extern "C" int kavel_request_matches(const char *request, const char *version) noexcept {
    // Returns 1 for a match, 0 for none and -1 for a bad request, so a host must not treat the
    // result as a plain truth value.
    return guarded(-1, [&] {
        const auto parsed = requested(request);
        if (!parsed) return -1;
        // A NULL version is no match rather than an error, but the request is still checked first.
        return version && parsed->accepts(version) ? 1 : 0;
    });
}

extern "C" const char *kavel_describe_request_json(const char *request) noexcept {
    return guarded<const char *>("null", [&] { return describe_request_json(request); });
}
