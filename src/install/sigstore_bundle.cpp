/*
 * Turns the JSON text of a Sigstore bundle into plain structs, decoding base64 on the way, and
 * verifies no signature, proof or certificate. read_sigstore_bundle settles the media type first,
 * then gathers the certificate, signature, optional digest and single log entry through the
 * helpers above it. A required part that is missing or unreadable makes the whole bundle
 * not_a_bundle. claims_sigstore_bundle asks far less: it looks at the start of the media type
 * alone.
 */
#include "install/sigstore_bundle.h"

#include <algorithm>
#include <iterator>

#include "core/base64.h"
#include "core/json_read.h"
#include "core/sha256.h"
#include "install/sigstore_json.h"

namespace kavel {

namespace {

namespace member = sigstore_json;

constexpr std::string_view k_media_type_family = "application/vnd.dev.sigstore.bundle";
constexpr std::string_view k_media_types[] = {
    "application/vnd.dev.sigstore.bundle+json;version=0.1",
    "application/vnd.dev.sigstore.bundle+json;version=0.2",
    "application/vnd.dev.sigstore.bundle+json;version=0.3",
    "application/vnd.dev.sigstore.bundle.v0.3+json",
};

std::optional<std::string> signing_certificate(const json &material) {
    // When "certificate" is there it decides alone: if its bytes cannot be read, the chain is not
    // tried instead.
    if (const json *certificate = member::object(material, "certificate"))
        return member::bytes(*certificate, "rawBytes");
    const json *chain = member::object(material, "x509CertificateChain");
    const json *certificates = chain ? member::array(*chain, "certificates") : nullptr;
    if (!certificates || certificates->empty()) return std::nullopt;
    // The signing certificate stands first in the chain; the others are not read.
    return member::bytes(certificates->front(), "rawBytes");
}

// Gives a complete proof or nullopt. The lengths of the hashes are not checked here;
// merkle_inclusion_holds refuses a path hash that is not 32 bytes long.
std::optional<inclusion_proof> read_proof(const json &proof) {
    const auto log_index = member::count(proof, "logIndex");
    const auto tree_size = member::count(proof, "treeSize");
    auto root_hash = member::bytes(proof, "rootHash");
    const json *hashes = member::array(proof, "hashes");
    if (!log_index || !tree_size || !root_hash || !hashes) return std::nullopt;
    inclusion_proof read{*log_index, *tree_size, std::move(*root_hash), {}};
    for (const json &hash : *hashes) {
        auto bytes =
            hash.is_string() ? base64_decode(hash.get_ref<const std::string &>()) : std::nullopt;
        if (!bytes) return std::nullopt;
        read.hashes.push_back(std::move(*bytes));
    }
    return read;
}

bool read_entry(const json &entry, log_entry &out) {
    const auto log_index = member::count(entry, "logIndex");
    const json *log_id = member::object(entry, "logId");
    auto key_id = log_id ? member::bytes(*log_id, "keyId") : std::nullopt;
    const json *kind_version = member::object(entry, "kindVersion");
    const std::string *kind = kind_version ? member::string(*kind_version, "kind") : nullptr;
    const std::string *version = kind_version ? member::string(*kind_version, "version") : nullptr;
    const auto integrated_time = member::count(entry, "integratedTime");
    const std::string *body_base64 = member::string(entry, "canonicalizedBody");
    auto body = body_base64 ? base64_decode(*body_base64) : std::nullopt;
    const json *promise = member::object(entry, "inclusionPromise");
    auto timestamp = promise ? member::bytes(*promise, "signedEntryTimestamp") : std::nullopt;
    // Everything is checked before out is assigned, since the optionals and pointers are
    // dereferenced there.
    if (!log_index || !key_id || !kind || !version || !integrated_time || !body || !timestamp)
        return false;

    // The body is kept twice, as the base64 text and decoded, because the log's signature covers
    // the text as it was written. The proof starts empty and is filled below.
    out = log_entry{*log_index,       std::move(*key_id),    *kind,
                    *version,         *integrated_time,      *body_base64,
                    std::move(*body), std::move(*timestamp), std::nullopt};
    // An entry without a proof is accepted and leaves out.proof empty, but a proof that is there
    // and cannot be read fails the entry. By then out is already written, so a caller must not use
    // it after false.
    if (const json *proof = member::object(entry, "inclusionProof")) {
        out.proof = read_proof(*proof);
        if (!out.proof) return false;
    }
    return true;
}

}  // namespace

bool claims_sigstore_bundle(std::string_view text) {
    json document;
    if (!read_json(text, document)) return false;
    const std::string *media_type = member::string(document, "mediaType");
    // A prefix is enough here: a bundle ending in "version=0.4" is claimed, though
    // read_sigstore_bundle answers unknown_media_type for it.
    return media_type && media_type->starts_with(k_media_type_family);
}

bundle_read read_sigstore_bundle(std::string_view text, sigstore_bundle &out) {
    json document;
    if (!read_json(text, document)) return bundle_read::not_a_bundle;
    const std::string *media_type = member::string(document, "mediaType");
    if (!media_type) return bundle_read::not_a_bundle;
    // The match is exact and comes before the other members are read, so a bundle of an unlisted
    // version is reported as such and not as a broken one.
    if (std::find(std::begin(k_media_types), std::end(k_media_types), *media_type) ==
        std::end(k_media_types))
        return bundle_read::unknown_media_type;

    const json *material = member::object(document, "verificationMaterial");
    const json *entries = material ? member::array(*material, "tlogEntries") : nullptr;
    const json *message = member::object(document, "messageSignature");
    auto certificate = material ? signing_certificate(*material) : std::nullopt;
    auto signature = message ? member::bytes(*message, "signature") : std::nullopt;
    // Exactly one entry is required, as entries->front() below relies on. A signature can only
    // have come from a message, so this check also covers the use of *message.
    if (!entries || entries->size() != 1 || !certificate || !signature)
        return bundle_read::not_a_bundle;

    // The bundle is built apart from out, which keeps its former value when a later step fails.
    sigstore_bundle bundle{std::move(*certificate), std::nullopt, std::move(*signature), {}};
    if (const json *digest = member::object(*message, "messageDigest")) {
        const std::string *algorithm = member::string(*digest, "algorithm");
        bundle.message_digest = member::bytes(*digest, "digest");
        // The digest may be left out, but one that is stated must be a SHA-256 of 32 bytes. It is
        // only carried along here, not compared with a file.
        if (!algorithm || *algorithm != "SHA2_256" || !bundle.message_digest ||
            bundle.message_digest->size() != k_sha256_size)
            return bundle_read::not_a_bundle;
    }
    if (!read_entry(entries->front(), bundle.entry)) return bundle_read::not_a_bundle;
    out = std::move(bundle);
    return bundle_read::read;
}

}  // namespace kavel
