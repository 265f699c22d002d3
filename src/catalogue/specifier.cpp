/*
 * Turns a comma-separated list of version constraints into clauses and tests release numbers
 * against them. parse_specifier cuts the text at commas and hands each piece to parse_clause,
 * which takes only version text that release_components can read, except after "===".
 * specifier::admits splits the candidate once and gives clause_admits both its text and its
 * components: plain comparisons use the text, prefix forms the components. Since parsing has
 * checked the version text, clause_admits splits it again without testing for failure, so a clause
 * built by hand must keep the same rules.
 */
#include "catalogue/specifier.h"

#include <array>
#include <cctype>
#include <utility>

#include "core/version.h"

namespace kavel {
namespace {

// Bounds that keep every release number well inside the library's 64-byte
// version names and every component inside an unsigned number.
constexpr std::size_t k_max_components = 4;
// Nine digits reach at most 999999999, which fits a 32-bit unsigned; a tenth could wrap around.
constexpr std::size_t k_max_component_digits = 9;

// Longest first, so "==" is not read as "=" nor "~=" as "~".
constexpr std::array<std::pair<std::string_view, comparison>, 10> k_operators = {{
    {"===", comparison::arbitrary},
    {"==", comparison::equal},
    {"!=", comparison::not_equal},
    {">=", comparison::greater_equal},
    {"<=", comparison::less_equal},
    {"~=", comparison::compatible},
    {">", comparison::greater},
    {"<", comparison::less},
    {"^", comparison::caret},
    {"~", comparison::tilde},
}};

// Searches the parsing table backwards, so a clause is written with the spelling parse_clause
// reads. A new comparison needs a row in k_operators for both directions.
std::string_view operator_text(comparison op) {
    for (const auto &[text, value] : k_operators)
        if (value == op) return text;
    return "";
}

// "===" compares text, which every host must be able to show and write as
// JSON: printable ASCII without blanks.
bool is_plain_text(std::string_view text) {
    // The cast matters: the <cctype> functions are undefined for negative values, which a plain
    // char above 127 can be.
    for (const char c : text)
        if (!std::isgraph(static_cast<unsigned char>(c))) return false;
    return !text.empty();
}

// Reads one clause in a fixed order: operator, blanks, wildcard, number. " == 3.12.* " becomes
// equal, version "3.12" and wildcard set.
std::optional<specifier_clause> parse_clause(std::string_view text) {
    text = trimmed(text);
    specifier_clause clause;
    bool found = false;
    for (const auto &[op_text, op] : k_operators) {
        if (text.starts_with(op_text)) {
            clause.op = op;
            text.remove_prefix(op_text.size());
            found = true;
            break;
        }
    }
    // An empty piece ends here too, as after the comma in ">=3.10,".
    if (!found) return std::nullopt;
    text = trimmed(text);
    // Handled before the wildcard step, so "===3.12.*" keeps ".*" as literal text.
    if (clause.op == comparison::arbitrary) {
        if (!is_plain_text(text)) return std::nullopt;
        clause.version = std::string(text);
        return clause;
    }
    // The suffix has to go before the number is read, because release_components refuses "*".
    if (text.ends_with(".*")) {
        if (clause.op != comparison::equal && clause.op != comparison::not_equal)
            return std::nullopt;
        clause.wildcard = true;
        text.remove_suffix(2);
    }
    auto components = release_components(text);
    if (!components) return std::nullopt;
    // kept_prefix drops the last component for "~=", so "~=3" would keep none and set no upper
    // limit.
    if (clause.op == comparison::compatible && components->size() < 2) return std::nullopt;
    clause.version = std::string(text);
    return clause;
}

// Whether the leading components of release are those of prefix, the
// release padded with zeros: "3.12" starts "3.12.*", so does "3.12.0.1".
bool starts_with_components(const std::vector<unsigned> &release,
                            const std::vector<unsigned> &prefix) {
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        // A release shorter than the prefix counts as zeros: "3" starts "3.0.*" but not "3.12.*".
        const unsigned component = i < release.size() ? release[i] : 0;
        if (component != prefix[i]) return false;
    }
    return true;
}

// The components a release must share with bound for each operator that
// keeps a prefix ("below 4" is "starts with 3" once ">=3.11" holds).
std::vector<unsigned> kept_prefix(comparison op, const std::vector<unsigned> &bound) {
    std::size_t kept = bound.size();
    switch (op) {
        case comparison::compatible:  // "~=3.11.2": 3.11
            // At least one component is left, because parse_clause refuses "~=" with fewer than
            // two.
            kept = bound.size() - 1;
            break;
        case comparison::caret: {  // "^3.11": 3; "^0.2.3": 0.2; "^0.0": 0.0
            // Counts the leading zeros, then takes in the first other component: {0, 2, 3} counts
            // one zero and keeps two. With zeros alone the count stops at the end and the whole
            // bound is kept.
            kept = 0;
            while (kept < bound.size() && bound[kept] == 0) ++kept;
            if (kept < bound.size()) ++kept;
            break;
        }
        case comparison::tilde:  // "~3.11.2": 3.11; "~3": 3
            kept = bound.size() < 2 ? bound.size() : 2;
            break;
        default:
            break;
    }
    return {bound.begin(), bound.begin() + static_cast<std::ptrdiff_t>(kept)};
}

// Expects components to be release already split, so that the caller does that once for all
// clauses.
bool clause_admits(const specifier_clause &clause, std::string_view release,
                   const std::vector<unsigned> &components) {
    // Must come before the bound is split: the text after "===" need not be a release number, and
    // the next line dereferences the result unchecked.
    if (clause.op == comparison::arbitrary) return release == clause.version;
    const std::vector<unsigned> bound = *release_components(clause.version);
    // Order is the library's version order, with missing parts as 0.
    const std::string release_text(release);
    // The comparison takes C strings, and a string_view need not end in NUL, hence the copy above.
    const int order = compare_version_texts(release_text.c_str(), clause.version.c_str());
    switch (clause.op) {
        case comparison::equal:
            return clause.wildcard ? starts_with_components(components, bound) : order == 0;
        case comparison::not_equal:
            return clause.wildcard ? !starts_with_components(components, bound) : order != 0;
        case comparison::greater_equal:
            return order >= 0;
        case comparison::less_equal:
            return order <= 0;
        case comparison::greater:
            return order > 0;
        case comparison::less:
            return order < 0;
        case comparison::compatible:
        case comparison::caret:
        case comparison::tilde:
            // The order gives the lower limit and the prefix the upper one. For "~=3.11.2", 3.11.1
            // fails the order, 3.12.0 fails the prefix {3, 11}, and 3.11.9 passes both.
            return order >= 0 && starts_with_components(components, kept_prefix(clause.op, bound));
        // Already answered at the top; listed so that the switch names every comparison.
        case comparison::arbitrary:
            break;
    }
    return false;
}

}  // namespace

bool starts_with_operator(std::string_view text) {
    return !text.empty() && std::string_view("=!<>~^").find(text.front()) != std::string_view::npos;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// Each round takes one number and the dot after it. A dot promises another number, so "3.12."
// fails in the next round for want of digits, as do "" and "3..1".
std::optional<std::vector<unsigned>> release_components(std::string_view text) {
    std::vector<unsigned> components;
    while (true) {
        std::size_t digits = 0;
        unsigned value = 0;
        while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) {
            value = value * 10 + static_cast<unsigned>(text[digits] - '0');
            ++digits;
            // Digits are counted, not the value, so leading zeros use up the limit too: "03" gives
            // 3, but ten digits are refused even if nine are zeros.
            if (digits > k_max_component_digits) return std::nullopt;
        }
        if (digits == 0) return std::nullopt;
        components.push_back(value);
        if (components.size() > k_max_components) return std::nullopt;
        text.remove_prefix(digits);
        if (text.empty()) return components;
        if (text.front() != '.') return std::nullopt;
        text.remove_prefix(1);
    }
}

std::optional<specifier> parse_specifier(std::string_view text) {
    specifier result;
    while (true) {
        const std::size_t comma = text.find(',');
        // Without a comma the position is npos, and substr then takes all that is left.
        auto clause = parse_clause(text.substr(0, comma));
        if (!clause) return std::nullopt;
        result.clauses.push_back(std::move(*clause));
        if (comma == std::string_view::npos) return result;
        text.remove_prefix(comma + 1);
    }
}

// Gives a normal form: " >= 3.10 , <3.13" parses and comes back as ">=3.10,<3.13". Versions keep
// their spelling, so "3.10" and "3.10.0" stay different texts.
std::string specifier::text() const {
    std::string out;
    for (const specifier_clause &clause : clauses) {
        if (!out.empty()) out += ',';
        out += operator_text(clause.op);
        out += clause.version;
        if (clause.wildcard) out += ".*";
    }
    return out;
}

bool specifier::admits(std::string_view release) const {
    auto components = release_components(release);
    // A name that is not a release number is refused before any clause is looked at, even one with
    // "===".
    if (!components) return false;
    for (const specifier_clause &clause : clauses)
        if (!clause_admits(clause, release, *components)) return false;
    return true;
}

}  // namespace kavel
