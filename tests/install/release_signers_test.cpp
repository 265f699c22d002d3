/*
 * Checks which signer identity is expected for a Python version, and how that identity reads as
 * text. One table runs whole version strings through release_signer_of, including series without a
 * known signer. Another checks how release_series cuts a version down to its series, giving an
 * empty string when there is none.
 */
#include "install/release_signers.h"

#include <gtest/gtest.h>

namespace {

// The test decides from email alone whether a signer is expected, so a row without one leaves
// issuer null too.
struct signer_case {
    const char *version;
    const char *email;  // nullptr: none known
    const char *issuer;
};

constexpr const char *k_github = "https://github.com/login/oauth";
constexpr const char *k_google = "https://accounts.google.com";

// python.org's Sigstore page, series by series.
const signer_case k_signers[] = {
    {"3.6.15", nullptr, nullptr},
    {"3.7.17", "nad@python.org", k_github},
    {"3.8.20", "lukasz@langa.pl", k_github},
    {"3.9.0", "lukasz@langa.pl", k_github},
    {"3.10.11", "pablogsal@python.org", k_google},
    {"3.11.9", "pablogsal@python.org", k_google},
    {"3.12.5", "thomas@python.org", k_google},
    {"3.13.0", "thomas@python.org", k_google},
    {"3.14.0", "hugo@python.org", k_github},
    {"3.15.0", "hugo@python.org", k_github},
    {"3.16.0", nullptr, nullptr},
    {"3.1.5", nullptr, nullptr},  // a prefix of 3.12 names another series
    {"3.12", "thomas@python.org", k_google},
    {"3.13.0rc2", "thomas@python.org", k_google},
    {"3.120.0", nullptr, nullptr},
    {"", nullptr, nullptr},
};

TEST(release_signers, each_series_has_the_signer_python_org_publishes) {
    for (const auto &c : k_signers) {
        SCOPED_TRACE(c.version);
        const auto signer = kavel::release_signer_of(c.version);
        // Stopping here on a mismatch protects the lines below: past it, a signer that is present
        // has a non-null email to be compared with.
        ASSERT_EQ(signer.has_value(), c.email != nullptr);
        if (!signer) continue;
        EXPECT_EQ(signer->email, c.email);
        EXPECT_EQ(signer->issuer, c.issuer);
    }
}

TEST(release_signers, the_series_is_the_first_two_numbers) {
    // A series needs a number on both sides of the first dot, with nothing before it: "3.13.0rc2"
    // gives "3.13", while "3.", ".12" and "v3.12" give the empty string.
    const std::pair<const char *, const char *> k_series[] = {
        {"3.12.6", "3.12"}, {"3.12", "3.12"}, {"3.13.0rc2", "3.13"}, {"10.1.2", "10.1"},
        {"3", ""},          {"3.", ""},       {".12", ""},           {"v3.12", ""},
    };
    for (const auto &[version, series] : k_series) {
        SCOPED_TRACE(version);
        EXPECT_EQ(kavel::release_series(version), series);
    }
}

TEST(release_signers, a_signer_reads_as_its_address_and_issuer) {
    EXPECT_EQ(kavel::describe_signer(*kavel::release_signer_of("3.12.6")),
              "thomas@python.org (https://accounts.google.com)");
}

}  // namespace
