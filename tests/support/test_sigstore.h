// A Sigstore instance of the tests' own, made with libcrypto: a certificate
// authority (a root and an intermediate), a transparency log's key, the
// trust root that names them, and bundles for artifacts signed through
// them, as python.org's release managers sign theirs.
//
//   kavel::test::test_sigstore sigstore;
//   write_file(root_path, sigstore.trust_root_json());
//   std::string bundle = sigstore.bundle_for(archive_bytes);
//
// Every key is new for each object (P-256), so one instance's bundles do
// not verify against another's trust root.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kavel::test {

// The time python.org's 3.12.5 bundle was logged; the test leaf
// certificates start then unless told otherwise.
inline constexpr std::int64_t k_signing_time = 1722976367;
inline constexpr std::int64_t k_leaf_lifetime_seconds = 600;

struct bundle_options {
    std::string email = "thomas@python.org";
    // The OpenID Connect issuer in each of Fulcio's two extensions; nullopt
    // leaves that extension out.
    std::optional<std::string> issuer = "https://accounts.google.com";
    std::optional<std::string> issuer_v2 = "https://accounts.google.com";
    bool code_signing = true;
    std::int64_t not_before = k_signing_time;  // the leaf lives ten minutes from here
    std::int64_t integrated_time = k_signing_time + 60;
    // The hexadecimal SHA-256 the log entry records; "" for the artifact's.
    std::string logged_digest;
    std::string media_type = "application/vnd.dev.sigstore.bundle+json;version=0.1";
    // The certificate as "verificationMaterial.certificate" (as version 0.3
    // has it) rather than as a chain of one.
    bool certificate_alone = false;
    bool inclusion_proof = true;
};

class test_sigstore {
   public:
    test_sigstore();
    ~test_sigstore();
    test_sigstore(const test_sigstore &) = delete;
    test_sigstore &operator=(const test_sigstore &) = delete;

    // A trust root ("application/vnd.dev.sigstore.trustedroot+json;version=0.1")
    // with this instance's certificate authority and log, valid from 2020.
    std::string trust_root_json() const;

    // A bundle for the artifact whose SHA-256 is digest (32 bytes).
    std::string bundle_for_digest(std::string_view digest,
                                  const bundle_options &options = {}) const;
    // The same for the artifact's bytes.
    std::string bundle_for(std::string_view artifact, const bundle_options &options = {}) const;

   private:
    struct keys;
    std::unique_ptr<keys> keys_;
};

// Standard base64 with padding, on one line.
std::string base64_of(std::string_view bytes);
// The SHA-256 of bytes, 32 raw bytes.
std::string sha256_bytes(std::string_view bytes);

}  // namespace kavel::test
