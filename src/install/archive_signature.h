// The Sigstore bundle that python.org publishes beside each release file
// ("<archive URL>.sigstore"), fetched and verified for an archive, or
// verified again where it was kept beside the archive.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/sha256.h"

namespace kavel {

inline constexpr const char *k_require_signature_variable = "KAVEL_REQUIRE_SIGNATURE";
inline constexpr const char *k_bundle_suffix = ".sigstore";
// A bundle is a few kilobytes; a larger answer is not one.
inline constexpr std::size_t k_max_bundle_bytes = 1024 * 1024;

// KAVEL_REQUIRE_SIGNATURE is "1".
bool signature_required_by_environment() noexcept;

enum class signature_state {
    signed_by,  // the bundle verified
    absent,     // there is no bundle to verify, or none that can be
    refused,    // a bundle failed: the last error says at which step
};

struct archive_signature {
    signature_state state;
    // signed_by: "<e-mail> (<issuer>) <64 lowercase hex>", the signer and
    // the archive's SHA-256; absent: why there is no bundle.
    std::string detail;
    std::string bundle;  // signed_by: the bundle, to keep beside the archive
};

// Verifies bundle for the archive at archive_path (the name the messages
// give) of version, whose SHA-256 is digest. refused sets the last error
// "Sigstore verification failed for %s: %s" (archive path, step; the cause
// says what was found instead), or the trust root's own.
archive_signature verify_archive_bundle(std::string_view bundle, const char *version,
                                        const char *archive_path, const sha256_digest &digest);

// Fetches "<archive_url>.sigstore" (at most k_max_bundle_bytes) and
// verifies it. absent, without a request, when no signer is known for
// version's series or libcrypto cannot be loaded; absent when the fetch
// fails in any way (a 404 from a site that has no bundle, another status, a
// transfer failure or a larger answer), leaving the last error as it was,
// or when the answer is not a Sigstore bundle at all (claims_sigstore_bundle).
archive_signature fetch_archive_signature(const std::string &archive_url, const char *version,
                                          const char *archive_path, const sha256_digest &digest);

}  // namespace kavel
