/*
 * Checks strict base64 decoding and the reading of a single PEM certificate, each from a table of
 * inputs and expected results. A result is optional: refused input must give nullopt, which
 * differs from an empty string. The two tables share their rules on alphabet and padding, but line
 * breaks are an error to the plain decoder and expected between the lines of a certificate.
 */
#include "core/base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct decode_case {
    const char *text;
    // Holds a std::string built with a length where needed: the row "AA==" decodes to one zero
    // byte, which a plain literal would lose.
    std::optional<std::string> bytes;
};

// RFC 4648's test vectors, then what strict decoding refuses.
const decode_case k_decode[] = {
    {"", std::string()},
    {"Zg==", std::string("f")},
    {"Zm8=", std::string("fo")},
    {"Zm9v", std::string("foo")},
    {"Zm9vYg==", std::string("foob")},
    {"Zm9vYmE=", std::string("fooba")},
    {"Zm9vYmFy", std::string("foobar")},
    {"+/+/", std::string("\xfb\xff\xbf")},
    {"AA==", std::string(1, '\0')},
    {"Zg", std::nullopt},        // no padding
    {"Zg=", std::nullopt},       // half the padding
    {"Zh==", std::nullopt},      // bits left over under the padding
    {"Zm9=", std::nullopt},      // the same with one "="
    {"Z===", std::nullopt},      // too much padding
    {"Zg==Zg==", std::nullopt},  // padding before the end
    {"Zm9v\n", std::nullopt},    // a line break
    {"Zm 9v", std::nullopt},     // a blank
    {"-_-_", std::nullopt},      // the URL-safe alphabet
};

TEST(base64_decode, decodes_only_whole_padded_groups_of_the_standard_alphabet) {
    for (const auto &c : k_decode) {
        SCOPED_TRACE(c.text);
        // The empty text must give an empty string and not nullopt, so success without bytes stays
        // apart from refusal.
        EXPECT_EQ(kavel::base64_decode(c.text), c.bytes);
    }
}

struct pem_case {
    const char *name;
    std::string text;
    // The bytes inside the armour, or nullopt. "foobar" is accepted, so the content need not be
    // valid DER.
    std::optional<std::string> der;
};

// LF and CR LF both end a line, but a lone CR does not. An empty body is refused here, although
// base64_decode accepts empty text.
const pem_case k_pem[] = {
    {"lines of base64", "-----BEGIN CERTIFICATE-----\nZm9v\nYmFy\n-----END CERTIFICATE-----\n",
     "foobar"},
    {"no final line break", "-----BEGIN CERTIFICATE-----\nZm9vYmFy\n-----END CERTIFICATE-----",
     "foobar"},
    {"CR LF", "-----BEGIN CERTIFICATE-----\r\nZm9v\r\nYmFy\r\n-----END CERTIFICATE-----\r\n",
     "foobar"},
    {"a lone CR", "-----BEGIN CERTIFICATE-----\nZm9v\rYmFy\n-----END CERTIFICATE-----\n",
     std::nullopt},
    {"a public key", "-----BEGIN PUBLIC KEY-----\nZm9v\n-----END PUBLIC KEY-----\n", std::nullopt},
    {"text after the end", "-----BEGIN CERTIFICATE-----\nZm9v\n-----END CERTIFICATE-----\nmore\n",
     std::nullopt},
    {"no line after the header", "-----BEGIN CERTIFICATE-----Zm9v\n-----END CERTIFICATE-----\n",
     std::nullopt},
    {"nothing inside", "-----BEGIN CERTIFICATE-----\n\n-----END CERTIFICATE-----\n", std::nullopt},
    {"not base64", "-----BEGIN CERTIFICATE-----\nZm9!\n-----END CERTIFICATE-----\n", std::nullopt},
};

TEST(pem_certificate_der, reads_one_certificate_and_nothing_else) {
    for (const auto &c : k_pem) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kavel::pem_certificate_der(c.text), c.der);
    }
}

}  // namespace
