// python.org's bundle for Python-3.12.5.tgz verifies against Sigstore's
// public trust root, and each kind of damage or deceit is refused at its own
// step; bundles of the tests' own Sigstore instance show what a real bundle
// cannot (a log that took the entry too late, a certificate for another use).
#include "install/sigstore_verify.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/base64.h"
#include "support/file_tree.h"
#include "support/test_sigstore.h"

namespace {

using kavel::sigstore_step;
using kavel::test::bundle_options;
using kavel::test::test_sigstore;

constexpr const char *k_python_bundle = KAVEL_TEST_DATA_DIR "/python-3.12.5.tgz.sigstore";
// The SHA-256 of the archive in hex. Verification takes a digest, so the tests never need the
// archive's bytes.
constexpr const char *k_python_digest =
    "38dc4e2c261d49c661196066edbfb70fdb16be4a79cc8220c224dfeb5636d405";

const kavel::crypto_api &crypto() {
    const kavel::crypto_api *api = kavel::crypto_api_get();
    if (!api) throw std::runtime_error("libcrypto is installed on this machine");
    return *api;
}

// Reads two hex digits per byte: "38dc" gives 0x38 and 0xdc, or 56 and 220. The text must have 64
// digits; with fewer, substr or stoi throws.
kavel::sha256_digest digest_of_hex(const std::string &hex) {
    kavel::sha256_digest digest{};
    for (std::size_t i = 0; i < digest.size(); ++i)
        digest[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    return digest;
}

kavel::sha256_digest digest_of_bytes(const std::string &bytes) {
    const std::string raw = kavel::test::sha256_bytes(bytes);
    kavel::sha256_digest digest{};
    // std::copy does not check the destination, so this relies on the hash being exactly as long
    // as the digest.
    std::copy(raw.begin(), raw.end(), digest.begin());
    return digest;
}

// Throws when the root does not read, so a broken root in a test cannot pass for a refusal by the
// verification.
kavel::sigstore_trust_root trust_root(const std::string &json_text) {
    auto root = kavel::parse_trust_root(crypto(), json_text);
    if (!root) throw std::runtime_error("the trust root does not read");
    return std::move(*root);
}

// Everything one verification takes, as a row may change it.
struct verification {
    // The bundle and the trust root are kept as JSON trees rather than text, so a row can change
    // one member and leave the others as they were.
    nlohmann::json bundle;
    kavel::sha256_digest digest;
    kavel::release_signer signer;
    nlohmann::json trust_root;

    // Writes both trees back to text and verifies that; nullopt means the bundle verified. Dumping
    // does not preserve the file's own layout, which is harmless because the signed parts are
    // base64 strings within it. The leading :: is needed, as the member trust_root hides the
    // function of that name.
    std::optional<kavel::sigstore_failure> run() const {
        return kavel::verify_sigstore_bundle(crypto(), bundle.dump(), digest, signer,
                                             ::trust_root(trust_root.dump()));
    }
};

// Reads and parses everything again on each call, so the caller may change its copy freely. The
// values follow the order of the struct's members.
verification python_bundle() {
    return {nlohmann::json::parse(kavel::test::read_file(k_python_bundle)),
            digest_of_hex(k_python_digest), *kavel::release_signer_of("3.12.5"),
            nlohmann::json::parse(kavel::builtin_trust_root_json())};
}

// Flips the lowest bit of the byte at position from_end, counted back from
// the last, of a base64 member.
void flip_byte(nlohmann::json &member, std::size_t from_end = 0) {
    // Decoding and encoding again keeps the member valid base64, so the damage gets past the
    // format check and reaches the step that looks at the bytes. from_end must be less than the
    // number of bytes: with 300 bytes, 0 is index 299 and 100 is index 199.
    std::string bytes = kavel::base64_decode(member.get<std::string>()).value();
    bytes[bytes.size() - 1 - from_end] ^= 0x01;
    member = kavel::test::base64_of(bytes);
}

// Returns a reference into v.bundle, so assigning through it changes the bundle. On a non-const
// tree, operator[] adds a missing member instead of failing, so a mistyped key in a row would
// leave the real member untouched.
nlohmann::json &log_entry(verification &v) {
    return v.bundle["verificationMaterial"]["tlogEntries"][0];
}

TEST(sigstore_verify, python_orgs_bundle_verifies_for_its_digest_and_signer) {
    const verification v = python_bundle();
    const auto failure = v.run();
    // The streamed text is evaluated only when the expectation fails, which is when failure holds
    // a value to dereference.
    EXPECT_FALSE(failure) << kavel::sigstore_step_name(failure->step) << ": " << failure->cause;
}

// step is where the verification has to stop. Some changes would break several steps, so the rows
// also fix the order in which these are tried.
struct refusal_case {
    const char *name;
    void (*change)(verification &);
    sigstore_step step;
};

// Rows that fix an order: the 3.14 signer differs in issuer as well, yet identity is reported. The
// later integrated time is not the one the log signed, but the certificate's validity is reported
// first; the earlier one is within the ten minutes, so the signed timestamp is what catches it.
// Erasing authority 1 leaves the one whose period ended in 2022, too old for this certificate.
const refusal_case k_python_refusals[] = {
    {"a flipped byte in the signature",
     [](verification &v) { flip_byte(v.bundle["messageSignature"]["signature"]); },
     sigstore_step::signature},
    {"a flipped byte in the digest", [](verification &v) { v.digest[7] ^= 0x01; },
     sigstore_step::message_digest},
    {"a flipped byte in the bundle's digest",
     [](verification &v) { flip_byte(v.bundle["messageSignature"]["messageDigest"]["digest"]); },
     sigstore_step::message_digest},
    {"a flipped byte in the certificate",
     [](verification &v) {
         flip_byte(v.bundle["verificationMaterial"]["x509CertificateChain"]["certificates"][0]
                           ["rawBytes"]);
     },
     sigstore_step::certificate_chain},
    {"a flipped byte in the log entry's body",
     [](verification &v) { flip_byte(log_entry(v)["canonicalizedBody"], 100); },
     sigstore_step::signed_entry_timestamp},
    {"a flipped byte in its signed timestamp",
     [](verification &v) { flip_byte(log_entry(v)["inclusionPromise"]["signedEntryTimestamp"]); },
     sigstore_step::signed_entry_timestamp},
    {"a flipped byte in its inclusion proof",
     [](verification &v) { flip_byte(log_entry(v)["inclusionProof"]["hashes"][3]); },
     sigstore_step::inclusion_proof},
    {"another identity (the 3.14 signer)",
     [](verification &v) { v.signer = *kavel::release_signer_of("3.14.0"); },
     sigstore_step::identity},
    {"another issuer", [](verification &v) { v.signer.issuer = "https://github.com/login/oauth"; },
     sigstore_step::issuer},
    {"checked an hour after the certificate's ten minutes",
     [](verification &v) { log_entry(v)["integratedTime"] = "1722979967"; },
     sigstore_step::certificate_validity},
    {"a moved integrated time, still within them",
     [](verification &v) { log_entry(v)["integratedTime"] = "1722976368"; },
     sigstore_step::signed_entry_timestamp},
    {"an unknown log id", [](verification &v) { flip_byte(log_entry(v)["logId"]["keyId"]); },
     sigstore_step::log_id},
    {"a certificate authority that is not in the trust root",
     [](verification &v) { v.trust_root["certificateAuthorities"].erase(1); },
     sigstore_step::certificate_chain},
    {"another kind of log entry",
     [](verification &v) { log_entry(v)["kindVersion"]["version"] = "0.0.2"; },
     sigstore_step::log_entry_kind},
    {"another media type",
     [](verification &v) {
         // A version that is not supported has a step of its own, media_type, while a bundle
         // lacking its parts fails as bundle_format.
         v.bundle["mediaType"] = "application/vnd.dev.sigstore.bundle+json;version=0.4";
     },
     sigstore_step::media_type},
    {"no log entry",
     [](verification &v) {
         // An empty array, not a missing member: the list is there but has no entry to check.
         v.bundle["verificationMaterial"]["tlogEntries"] = nlohmann::json::array();
     },
     sigstore_step::bundle_format},
    {"a signature that is not base64",
     [](verification &v) { v.bundle["messageSignature"]["signature"] = "MEUC!"; },
     sigstore_step::bundle_format},
};

TEST(sigstore_verify, python_orgs_bundle_is_refused_at_the_step_that_fails) {
    for (const auto &c : k_python_refusals) {
        SCOPED_TRACE(c.name);
        // Starts from the bundle that verifies, so the row's change alone accounts for the
        // refusal.
        verification v = python_bundle();
        c.change(v);
        const auto failure = v.run();
        ASSERT_TRUE(failure);
        // Compares the steps by name, so a mismatch prints two readable names instead of two enum
        // values.
        EXPECT_STREQ(kavel::sigstore_step_name(failure->step), kavel::sigstore_step_name(c.step));
    }
}

TEST(sigstore_verify, a_refusal_names_what_was_found_where_that_helps) {
    verification v = python_bundle();
    v.signer = *kavel::release_signer_of("3.14");
    // The cause is what the certificate holds, not what was asked for: the 3.14 signer was
    // expected, and the address found is the 3.12 one. The issuer below works the same way.
    EXPECT_EQ(v.run()->cause, "thomas@python.org");
    v = python_bundle();
    v.signer.issuer = "https://github.com/login/oauth";
    EXPECT_EQ(v.run()->cause, "https://accounts.google.com");
    v = python_bundle();
    log_entry(v)["integratedTime"] = "1722979967";
    // Here the cause is libcrypto's own wording for the failed check.
    EXPECT_EQ(v.run()->cause, "certificate has expired");
}

// Bundles of the tests' own instance, each row with what it changes.
struct own_case {
    // change edits a default bundle_options before the bundle is made and signed, so unlike the
    // damage above, the result is consistently signed and fails for what it says.
    const char *name;
    void (*change)(bundle_options &);
    std::optional<sigstore_step> step;  // nullopt: verifies
};

// The time rows mark both edges of the ten minutes: from not_before to not_before + 599 a bundle
// verifies, and at -1 or +600 it does not. An inclusion proof may be absent, though a damaged one
// is refused above. One issuer extension is enough, but if both are present they have to agree.
// The entry for another artifact carries a well-formed digest of 64 hex digits, so its value is
// what must be found wrong.
const own_case k_own_cases[] = {
    {"as python.org makes them", [](bundle_options &) {}, std::nullopt},
    {"version 0.2",
     [](bundle_options &o) {
         o.media_type = "application/vnd.dev.sigstore.bundle+json;version=0.2";
     },
     std::nullopt},
    {"version 0.3, certificate alone",
     [](bundle_options &o) {
         o.media_type = "application/vnd.dev.sigstore.bundle+json;version=0.3";
         // Goes with version 0.3, where the bundle holds the single certificate in place of a
         // chain.
         o.certificate_alone = true;
     },
     std::nullopt},
    {"version 0.3 by its newer name",
     [](bundle_options &o) {
         o.media_type = "application/vnd.dev.sigstore.bundle.v0.3+json";
         o.certificate_alone = true;
     },
     std::nullopt},
    {"without an inclusion proof", [](bundle_options &o) { o.inclusion_proof = false; },
     std::nullopt},
    {"only the first issuer extension", [](bundle_options &o) { o.issuer_v2.reset(); },
     std::nullopt},
    {"only the second issuer extension", [](bundle_options &o) { o.issuer.reset(); }, std::nullopt},
    {"logged at the certificate's first second",
     [](bundle_options &o) { o.integrated_time = o.not_before; }, std::nullopt},
    {"logged in the last second of its ten minutes",
     [](bundle_options &o) { o.integrated_time = o.not_before + 599; }, std::nullopt},
    // libcrypto counts a certificate as expired from its notAfter on.
    {"logged when its ten minutes are over",
     [](bundle_options &o) { o.integrated_time = o.not_before + 600; },
     sigstore_step::certificate_validity},
    {"logged a second before the certificate",
     [](bundle_options &o) { o.integrated_time = o.not_before - 1; },
     sigstore_step::certificate_validity},
    {"a certificate not for code signing", [](bundle_options &o) { o.code_signing = false; },
     sigstore_step::code_signing_usage},
    {"another e-mail address", [](bundle_options &o) { o.email = "mallory@example.org"; },
     sigstore_step::identity},
    {"no issuer extension",
     [](bundle_options &o) {
         // Both have to go, since the rows above show that either one alone still verifies.
         o.issuer.reset();
         o.issuer_v2.reset();
     },
     sigstore_step::issuer},
    {"issuer extensions that disagree",
     [](bundle_options &o) { o.issuer_v2 = "https://github.com/login/oauth"; },
     sigstore_step::issuer},
    {"a log entry for another artifact",
     [](bundle_options &o) { o.logged_digest = std::string(64, 'a'); },
     sigstore_step::log_entry_body},
};

TEST(sigstore_verify, bundles_of_a_test_instance_hold_or_fail_at_their_step) {
    // One instance makes both the trust root and the bundles, so their keys match and a row's
    // change is the one thing that can be refused.
    const test_sigstore sigstore;
    const auto root = trust_root(sigstore.trust_root_json());
    // Any bytes would do, as the verification sees just their digest.
    const std::string artifact = "python-3.12.6-embed-amd64.zip, as the tests make it";
    // Matches the address and issuer that default options put in the certificate, as the unchanged
    // row verifying shows.
    const kavel::release_signer signer = *kavel::release_signer_of("3.12.6");
    for (const auto &c : k_own_cases) {
        SCOPED_TRACE(c.name);
        bundle_options options;
        c.change(options);
        const auto failure =
            kavel::verify_sigstore_bundle(crypto(), sigstore.bundle_for(artifact, options),
                                          digest_of_bytes(artifact), signer, root);
        // A row without a step must verify; continue skips the checks below, which would
        // dereference the empty step.
        if (!c.step) {
            EXPECT_FALSE(failure) << kavel::sigstore_step_name(failure->step);
            continue;
        }
        ASSERT_TRUE(failure);
        EXPECT_STREQ(kavel::sigstore_step_name(failure->step), kavel::sigstore_step_name(*c.step));
    }
}

// Both instances make bundles for the same signer and artifact, so the issuing authority is what
// differs. The refusal must come from the chain and not from a later step such as identity.
TEST(sigstore_verify, another_instances_bundle_does_not_chain_to_this_trust_root) {
    const test_sigstore trusted;
    const test_sigstore other;
    const std::string artifact = "an archive";
    const auto failure = kavel::verify_sigstore_bundle(
        crypto(), other.bundle_for(artifact), digest_of_bytes(artifact),
        *kavel::release_signer_of("3.12"), trust_root(trusted.trust_root_json()));
    ASSERT_TRUE(failure);
    // Spelled out here, where the tables compare one result of sigstore_step_name with another, so
    // this also pins the text of the name.
    EXPECT_STREQ(kavel::sigstore_step_name(failure->step), "certificate chain");
}

TEST(sigstore_verify, text_that_is_not_a_bundle_fails_at_its_format) {
    // The real root, digest and signer are used, so the text is the one thing wrong.
    const auto root = trust_root(std::string(kavel::builtin_trust_root_json()));
    // The texts go from no JSON at all to a media type of the wrong JSON type and a bundle with a
    // media type and nothing else. All have to end in a reported failure, not an exception from
    // the JSON library.
    for (const char *text :
         {"", "{}", "[]", "not json", R"({"mediaType":42})",
          R"({"mediaType":"application/vnd.dev.sigstore.bundle+json;version=0.1"})"}) {
        SCOPED_TRACE(text);
        const auto failure =
            kavel::verify_sigstore_bundle(crypto(), text, digest_of_hex(k_python_digest),
                                          *kavel::release_signer_of("3.12"), root);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->step, sigstore_step::bundle_format);
    }
}

}  // namespace
