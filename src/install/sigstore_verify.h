// Verification of a Sigstore bundle for an artifact known by its SHA-256:
// the certificate, its signer, the signature and the transparency-log
// entry, each a step that can fail on its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/crypto_api.h"
#include "core/sha256.h"
#include "install/release_signers.h"
#include "install/sigstore_trust_root.h"

namespace kavel {

// In the order they are taken.
enum class sigstore_step {
    bundle_format,           // not JSON, or a member missing or of another kind
    media_type,              // a bundle format that is not read
    message_digest,          // the bundle signs another digest
    certificate,             // the signing certificate cannot be read
    signature,               // the signature does not verify under the certificate's key
    certificate_chain,       // no certificate authority of the trust root issued it
    certificate_validity,    // the log took the entry outside the certificate's life
    code_signing_usage,      // the certificate is not for code signing
    identity,                // another subject alternative name than the signer's
    issuer,                  // another OpenID Connect issuer than the signer's
    log_entry_kind,          // not a hashedrekord 0.0.1 entry
    log_id,                  // no log of the trust root, or none at the entry's time
    signed_entry_timestamp,  // the log's promise does not verify under its key
    inclusion_proof,         // the entry is not in the tree the proof names
    log_entry_body,          // the entry records another digest, signature or certificate
};

// The step's name, as "Sigstore verification failed for %s: %s" shows it.
const char *sigstore_step_name(sigstore_step step) noexcept;

struct sigstore_failure {
    sigstore_step step;
    std::string cause;  // what was found instead, when that says more; else ""
};

// Verifies bundle_text for the artifact whose SHA-256 is digest, as signed
// by signer, against root, through api. Time is the log's: the integrated
// time of the entry, never the clock. nullopt when every step holds,
// otherwise the first that fails.
std::optional<sigstore_failure> verify_sigstore_bundle(const crypto_api &api,
                                                       std::string_view bundle_text,
                                                       const sha256_digest &digest,
                                                       const release_signer &signer,
                                                       const sigstore_trust_root &root);

}  // namespace kavel
