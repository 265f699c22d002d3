// A Sigstore bundle, as python.org publishes one beside each release file:
// a message signature over the file's SHA-256, the short-lived certificate
// of the key that made it, and the transparency-log entry that records it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavel {

// The RFC 6962 audit path of the entry in the log's tree.
struct inclusion_proof {
    std::int64_t log_index = 0;  // within this tree
    std::int64_t tree_size = 0;
    std::string root_hash;
    std::vector<std::string> hashes;
};

struct log_entry {
    std::int64_t log_index = 0;
    std::string log_id;  // the SHA-256 of the log's public key
    std::string kind;
    std::string kind_version;
    std::int64_t integrated_time = 0;  // seconds since the epoch
    std::string body_base64;           // as written: the log signed this text
    std::string body;                  // the same, decoded: JSON
    std::string signed_entry_timestamp;
    std::optional<inclusion_proof> proof;
};

struct sigstore_bundle {
    std::string certificate;                    // DER of the signing certificate
    std::optional<std::string> message_digest;  // the SHA-256 the bundle states, if any
    std::string signature;                      // over the artifact, DER
    log_entry entry;
};

enum class bundle_read { read, not_a_bundle, unknown_media_type };

// Reads text into out. The media types read are
// "application/vnd.dev.sigstore.bundle+json;version=0.1" to 0.3 and
// "application/vnd.dev.sigstore.bundle.v0.3+json", with a message signature
// and one transparency-log entry; the certificate is
// "verificationMaterial.certificate" or the first of its
// "x509CertificateChain". Every member named above must be there and of its
// kind, bytes as base64 and integers as decimal strings.
bundle_read read_sigstore_bundle(std::string_view text, sigstore_bundle &out);

// True when text is a JSON object whose "mediaType" names a Sigstore bundle
// of any version ("application/vnd.dev.sigstore.bundle..."), readable or
// not: what a site that answers every path with a page of its own never
// sends.
bool claims_sigstore_bundle(std::string_view text);

}  // namespace kavel
