/*
 * Takes a bundle through a fixed run of steps and stops at the first that fails; an empty optional
 * means success. verify_sigstore_bundle parses the bundle and checks its digest and signature,
 * then verify_certificate judges the certificate's chain, usage and signer, and verify_log_entry
 * the log's record of the signing. Both halves depend on the entry's integrated time, which
 * selects the authorities and the log that count. The order of the steps decides which failure is
 * reported when several apply.
 */
#include "install/sigstore_verify.h"

#include <vector>

#include "core/base64.h"
#include "core/json_read.h"
#include "install/merkle_proof.h"
#include "install/sigstore_bundle.h"
#include "install/sigstore_crypto.h"
#include "install/sigstore_json.h"

namespace kavel {

namespace {

namespace member = sigstore_json;

// The view points into digest, which must outlive it.
std::string_view bytes_of(const sha256_digest &digest) {
    return {reinterpret_cast<const char *>(digest.data()), digest.size()};
}

std::string hex_of(std::string_view bytes) {
    constexpr char k_digits[] = "0123456789abcdef";
    std::string text;
    // Read as unsigned char because a plain char may be negative, and the shift would then index
    // before k_digits; 0xaf gives "af".
    for (unsigned char byte : bytes) {
        text += k_digits[byte >> 4];
        text += k_digits[byte & 0xf];
    }
    return text;
}

sha256_digest sha256_of(std::string_view bytes) {
    sha256_stream hash;
    hash.update(bytes.data(), bytes.size());
    return hash.finish();
}

// A filled optional is the failure, so a step can return this directly while nullopt stays free to
// mean that it held.
std::optional<sigstore_failure> failed(sigstore_step step, std::string cause = "") {
    return sigstore_failure{step, std::move(cause)};
}

// What the log signed: the entry's canonical JSON, keys in order, no blanks.
std::string signed_entry_payload(const log_entry &entry) {
    // The signature covers these exact bytes, so a blank, another key order or a quoted number
    // would break it. The body goes in as base64 and the log id as hex:
    // {"body":"e30=","integratedTime":5,"logID":"ab","logIndex":7}.
    return R"({"body":")" + entry.body_base64 + R"(","integratedTime":)" +
           std::to_string(entry.integrated_time) + R"(,"logID":")" + hex_of(entry.log_id) +
           R"(","logIndex":)" + std::to_string(entry.log_index) + "}";
}

// The hashedrekord entry records this digest, signature and certificate.
bool body_records(const log_entry &entry, const sha256_digest &digest,
                  const sigstore_bundle &bundle) {
    json body;
    if (!read_json(entry.body, body)) return false;
    // Each lookup starts from the one before it, so a missing link leaves everything beneath it
    // empty and the final comparison fails.
    const std::string *api_version = member::string(body, "apiVersion");
    const std::string *kind = member::string(body, "kind");
    const json *spec = member::object(body, "spec");
    const json *data = spec ? member::object(*spec, "data") : nullptr;
    const json *hash = data ? member::object(*data, "hash") : nullptr;
    const std::string *algorithm = hash ? member::string(*hash, "algorithm") : nullptr;
    const std::string *value = hash ? member::string(*hash, "value") : nullptr;
    const json *signature = spec ? member::object(*spec, "signature") : nullptr;
    const auto content = signature ? member::bytes(*signature, "content") : std::nullopt;
    const json *public_key = signature ? member::object(*signature, "publicKey") : nullptr;
    const auto pem = public_key ? member::bytes(*public_key, "content") : std::nullopt;
    const auto certificate = pem ? pem_certificate_der(*pem) : std::nullopt;
    // An empty content or certificate never equals the bundle's, since an optional without a value
    // differs from any string.
    return api_version && *api_version == "0.0.1" && kind && *kind == "hashedrekord" && algorithm &&
           *algorithm == "sha256" && value && *value == sha256_hex(digest) &&
           content == bundle.signature && certificate == bundle.certificate;
}

// The certificate authorities of root valid at time, every certificate of
// their chains; the chain check picks the path.
std::vector<X509 *> authorities_at(const sigstore_trust_root &root, std::int64_t time) {
    // Borrowed pointers: root keeps ownership and must outlive the list.
    std::vector<X509 *> trusted;
    for (const certificate_authority &authority : root.authorities)
        if (authority.valid_for.contains(time))
            for (const x509_handle &certificate : authority.chain)
                trusted.push_back(certificate.get());
    return trusted;
}

const transparency_log *log_of(const sigstore_trust_root &root, const log_entry &entry) {
    // Both the id and the period have to match, so a log listed twice with different periods is
    // found by whichever covers the entry's time.
    for (const transparency_log &log : root.logs)
        if (log.key_id == entry.log_id && log.valid_for.contains(entry.integrated_time))
            return &log;
    return nullptr;
}

std::string joined(const std::vector<std::string> &names) {
    std::string text;
    for (const std::string &name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

// The certificate's own steps, from its chain to its signer.
std::optional<sigstore_failure> verify_certificate(const crypto_api &api, X509 *leaf,
                                                   std::int64_t time, const release_signer &signer,
                                                   const sigstore_trust_root &root) {
    const std::vector<X509 *> trusted = authorities_at(root, time);
    chain_check chain = check_chain(api, leaf, trusted, time);
    if (chain.result == chain_result::outside_validity)
        return failed(sigstore_step::certificate_validity, std::move(chain.cause));
    if (chain.result != chain_result::valid)
        return failed(sigstore_step::certificate_chain, std::move(chain.cause));
    if (!allows_code_signing(api, leaf)) return failed(sigstore_step::code_signing_usage);

    const std::vector<std::string> emails = email_names(api, leaf);
    // Exactly one address is accepted, so a certificate that lists the signer's beside another
    // fails, with both shown in the cause.
    if (emails.size() != 1 || emails.front() != signer.email)
        return failed(sigstore_step::identity, joined(emails));
    // Either extension may name the issuer; each that does must name the signer's.
    const oidc_issuers issuers = read_oidc_issuers(api, leaf);
    if (issuers.malformed || (!issuers.first && !issuers.second))
        return failed(sigstore_step::issuer);
    // If the first extension names the signer's issuer and the second another, the step fails with
    // the second's value as its cause.
    for (const std::optional<std::string> *issuer : {&issuers.first, &issuers.second})
        if (*issuer && **issuer != signer.issuer) return failed(sigstore_step::issuer, **issuer);
    return std::nullopt;
}

std::optional<sigstore_failure> verify_log_entry(const crypto_api &api, const log_entry &entry,
                                                 const sha256_digest &digest,
                                                 const sigstore_bundle &bundle,
                                                 const sigstore_trust_root &root) {
    if (entry.kind != "hashedrekord" || entry.kind_version != "0.0.1")
        return failed(sigstore_step::log_entry_kind, entry.kind + " " + entry.kind_version);
    const transparency_log *log = log_of(root, entry);
    if (!log) return failed(sigstore_step::log_id, hex_of(entry.log_id));
    // The log's key signs the integrated time along with the body, which is what backs the time
    // the certificate was judged at.
    if (!signature_verifies(api, log->key.get(), sha256_of(signed_entry_payload(entry)),
                            entry.signed_entry_timestamp))
        return failed(sigstore_step::signed_entry_timestamp);
    // The proof is optional, and a bundle without one skips this step. The index used is the
    // proof's own, not the entry's log_index.
    if (const auto &proof = entry.proof;
        proof &&
        !merkle_inclusion_holds(static_cast<std::uint64_t>(proof->log_index),
                                static_cast<std::uint64_t>(proof->tree_size),
                                merkle_leaf_hash(entry.body), proof->hashes, proof->root_hash))
        return failed(sigstore_step::inclusion_proof);
    // Ties the entry to this artifact: without it, a genuine log entry for some other signing
    // would satisfy the steps above.
    if (!body_records(entry, digest, bundle)) return failed(sigstore_step::log_entry_body);
    return std::nullopt;
}

}  // namespace

const char *sigstore_step_name(sigstore_step step) noexcept {
    switch (step) {
        case sigstore_step::bundle_format:
            return "bundle format";
        case sigstore_step::media_type:
            return "media type";
        case sigstore_step::message_digest:
            return "message digest";
        case sigstore_step::certificate:
            return "certificate";
        case sigstore_step::signature:
            return "signature";
        case sigstore_step::certificate_chain:
            return "certificate chain";
        case sigstore_step::certificate_validity:
            return "certificate validity";
        case sigstore_step::code_signing_usage:
            return "code signing usage";
        case sigstore_step::identity:
            return "identity";
        case sigstore_step::issuer:
            return "issuer";
        case sigstore_step::log_entry_kind:
            return "log entry kind";
        case sigstore_step::log_id:
            return "log id";
        case sigstore_step::signed_entry_timestamp:
            return "signed entry timestamp";
        case sigstore_step::inclusion_proof:
            return "inclusion proof";
        case sigstore_step::log_entry_body:
            return "log entry body";
    }
    // Reached only by a value outside the enumeration, as every enumerator returns above.
    return "unknown step";
}

std::optional<sigstore_failure> verify_sigstore_bundle(const crypto_api &api,
                                                       std::string_view bundle_text,
                                                       const sha256_digest &digest,
                                                       const release_signer &signer,
                                                       const sigstore_trust_root &root) {
    sigstore_bundle bundle;
    switch (read_sigstore_bundle(bundle_text, bundle)) {
        case bundle_read::read:
            break;
        case bundle_read::not_a_bundle:
            return failed(sigstore_step::bundle_format);
        case bundle_read::unknown_media_type:
            return failed(sigstore_step::media_type);
    }
    if (bundle.message_digest && *bundle.message_digest != bytes_of(digest))
        return failed(sigstore_step::message_digest, hex_of(*bundle.message_digest));
    const x509_handle leaf = read_certificate(api, bundle.certificate);
    if (!leaf) return failed(sigstore_step::certificate);
    // Checked against the caller's digest, so a bundle that states no message digest is still
    // bound to the artifact. The get0 call lends the key, which belongs to leaf and is not freed
    // here.
    if (!signature_verifies(api, api.x509_get0_pubkey(leaf.get()), digest, bundle.signature))
        return failed(sigstore_step::signature);
    if (auto failure =
            verify_certificate(api, leaf.get(), bundle.entry.integrated_time, signer, root))
        return failure;
    // Success needs this half too: the certificate was judged at a time that is only confirmed
    // here, by the signed entry timestamp.
    return verify_log_entry(api, bundle.entry, digest, bundle, root);
}

}  // namespace kavel
