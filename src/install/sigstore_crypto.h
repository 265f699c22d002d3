// The libcrypto work of a Sigstore verification: reading certificates and
// keys, checking a signature over a SHA-256 digest, a certificate's chain at
// a given time, and the extensions a signing certificate carries.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto_api.h"
#include "core/sha256.h"

namespace kavel {

// Fulcio's extensions naming the OpenID Connect issuer that vouched for the
// signer: the first holds the URL's bytes as they are, its successor a DER
// UTF8String.
inline constexpr const char *k_oidc_issuer_oid = "1.3.6.1.4.1.57264.1.1";
inline constexpr const char *k_oidc_issuer_v2_oid = "1.3.6.1.4.1.57264.1.8";

// A DER certificate or SubjectPublicKeyInfo, read whole (no bytes after
// it); empty when der is not one.
x509_handle read_certificate(const crypto_api &api, std::string_view der);
pkey_handle read_public_key(const crypto_api &api, std::string_view der);

// True when signature (DER, as ECDSA gives it) verifies digest, the SHA-256
// of the signed bytes, under key.
bool signature_verifies(const crypto_api &api, EVP_PKEY *key, const sha256_digest &digest,
                        std::string_view signature);

enum class chain_result { valid, outside_validity, untrusted };

struct chain_check {
    chain_result result;
    std::string cause;  // libcrypto's reason when not valid
};

// Whether leaf chains to a self-signed certificate among trusted, each
// certificate of the chain (leaf included) valid at time.
chain_check check_chain(const crypto_api &api, X509 *leaf, std::span<X509 *const> trusted,
                        std::int64_t time);

// True when certificate has an extended key usage extension that allows
// code signing.
bool allows_code_signing(const crypto_api &api, X509 *certificate);

// The e-mail addresses among the subject alternative names.
std::vector<std::string> email_names(const crypto_api &api, X509 *certificate);

// The issuer each of Fulcio's issuer extensions names, when present;
// malformed when one is present twice or the second is not a UTF8String.
struct oidc_issuers {
    std::optional<std::string> first;
    std::optional<std::string> second;
    bool malformed = false;
};
oidc_issuers read_oidc_issuers(const crypto_api &api, X509 *certificate);

}  // namespace kavel
