// Version specifiers as requires-python writes them (">=3.10,<3.13",
// "~=3.11", "==3.12.*", "!=3.12.1") and as Poetry does ("^3.11", "~3.11").
// Only release numbers are compared.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavel {

enum class comparison {
    equal,
    not_equal,
    greater_equal,
    less_equal,
    greater,
    less,
    compatible,  // "~=3.11": >=3.11 and ==3.*
    arbitrary,   // "===3.12.6": the same text
    caret,       // "^3.11": >=3.11 and below 4, the first component not 0 kept
    tilde,       // "~3.11": >=3.11 and below 3.12; "~3": below 4
};

struct specifier_clause {
    comparison op = comparison::equal;
    std::string version;    // the release number as written: "3.12"
    bool wildcard = false;  // "==3.12.*" or "!=3.12.*"
};

struct specifier {
    std::vector<specifier_clause> clauses;  // all must hold; never empty

    // The clauses joined by ",", without blanks: ">=3.10,<3.13".
    std::string text() const;
    // Whether a release number such as "3.12.6" satisfies every clause.
    bool admits(std::string_view release) const;
};

// Nothing when the text is not a specifier: a clause without a known
// operator or a release number, a wildcard after another operator than
// "==" or "!=", "~=" with a single component, or an empty clause.
std::optional<specifier> parse_specifier(std::string_view text);

// Whether text starts as a specifier does, with one of "=!<>~^".
bool starts_with_operator(std::string_view text);

// text without the blanks (isspace) at either end.
std::string_view trimmed(std::string_view text);

// Components of a release number: "3.12.6" gives {3, 12, 6}. Nothing when
// the text is not one to four numbers of at most nine digits joined by ".".
std::optional<std::vector<unsigned>> release_components(std::string_view text);

}  // namespace kavel
