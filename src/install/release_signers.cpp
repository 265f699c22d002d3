/*
 * Maps a Python version to the identity expected to sign its files, by cutting the version to its
 * first two numbers and looking that series up in a fixed table. The signers returned hold views
 * of string literals, so they stay valid for the whole run.
 */
#include "install/release_signers.h"

namespace kavel {

namespace {

constexpr std::string_view k_github = "https://github.com/login/oauth";
constexpr std::string_view k_google = "https://accounts.google.com";

struct series_signer {
    std::string_view series;
    release_signer signer;
};

// As python.org's Sigstore page lists them; a new series adds its row here.
constexpr series_signer k_release_signers[] = {
    {"3.7", {"nad@python.org", k_github}},        {"3.8", {"lukasz@langa.pl", k_github}},
    {"3.9", {"lukasz@langa.pl", k_github}},       {"3.10", {"pablogsal@python.org", k_google}},
    {"3.11", {"pablogsal@python.org", k_google}}, {"3.12", {"thomas@python.org", k_google}},
    {"3.13", {"thomas@python.org", k_google}},    {"3.14", {"hugo@python.org", k_github}},
    {"3.15", {"hugo@python.org", k_github}},
};

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

std::string release_series(std::string_view version) {
    std::size_t at = 0;
    while (at < version.size() && is_digit(version[at])) ++at;
    // "3" and ".12" both end here: a number must come first, and a dot right after it.
    if (at == 0 || at == version.size() || version[at] != '.') return "";
    const std::size_t minor = ++at;
    while (at < version.size() && is_digit(version[at])) ++at;
    if (at == minor) return "";
    // Whatever follows the second number is dropped: "3.13.0rc1" gives "3.13".
    return std::string(version.substr(0, at));
}

std::optional<release_signer> release_signer_of(std::string_view version) {
    const std::string series = release_series(version);
    // Whole strings are compared, so "3.1" does not find the row of "3.10", and the "" of an
    // unreadable version finds none.
    for (const series_signer &row : k_release_signers)
        if (row.series == series) return row.signer;
    return std::nullopt;
}

std::string describe_signer(const release_signer &signer) {
    return std::string(signer.email) + " (" + std::string(signer.issuer) + ")";
}

}  // namespace kavel
