/*
 * Settles what an archive's Sigstore bundle proves: signed, refused, or absent when there is
 * nothing to judge. A fetched bundle goes through the same verification as one kept beside the
 * archive. Both entry points first ask unverifiable, and its nullopt is what makes the later
 * dereferences of the signer and of libcrypto valid.
 */
#include "install/archive_signature.h"

#include <cstdlib>
#include <cstring>
#include <optional>

#include "core/crypto_api.h"
#include "core/download.h"
#include "core/state.h"
#include "install/release_signers.h"
#include "install/sigstore_bundle.h"
#include "install/sigstore_trust_root.h"
#include "install/sigstore_verify.h"

namespace kavel {

namespace {

archive_signature absent(std::string reason) {
    return {signature_state::absent, std::move(reason), std::string()};
}

archive_signature refused() {
    return {signature_state::refused, std::string(), std::string()};
}

// Why no bundle can be verified for version, before any request; nullopt
// when one can.
std::optional<std::string> unverifiable(const char *version) {
    if (!release_signer_of(version)) return std::string("no signer is known for Python ") + version;
    if (!crypto_api_get()) return std::string("libcrypto cannot be loaded");
    return std::nullopt;
}

}  // namespace

bool signature_required_by_environment() noexcept {
    const char *value = std::getenv(k_require_signature_variable);
    // Only the exact text "1" counts; "true" or an empty value leaves the requirement off, as an
    // unset variable does.
    return value && std::strcmp(value, "1") == 0;
}

archive_signature verify_archive_bundle(std::string_view bundle, const char *version,
                                        const char *archive_path, const sha256_digest &digest) {
    if (auto reason = unverifiable(version)) return absent(std::move(*reason));
    const crypto_api &api = *crypto_api_get();
    const release_signer signer = *release_signer_of(version);
    const auto root = load_trust_root(api);
    if (!root) return refused();
    if (const auto failure = verify_sigstore_bundle(api, bundle, digest, signer, *root)) {
        set_error(error_category::signature, "Sigstore verification failed for %s: %s",
                  archive_path, sigstore_step_name(failure->step));
        set_error_cause(failure->cause.c_str());
        return refused();
    }
    // The bundle is copied out of the view, so the result does not depend on the caller's buffer.
    return {signature_state::signed_by, describe_signer(signer) + " " + sha256_hex(digest),
            std::string(bundle)};
}

archive_signature fetch_archive_signature(const std::string &archive_url, const char *version,
                                          const char *archive_path, const sha256_digest &digest) {
    // verify_archive_bundle asks this again, but asking here spares a request for a bundle that
    // could not be verified.
    if (auto reason = unverifiable(version)) return absent(std::move(*reason));
    std::string bundle;
    {
        // The returned reason is built before kept is destroyed, so it still holds the download's
        // error text when the earlier last error comes back.
        const last_error_kept kept;
        if (http_get_text((archive_url + k_bundle_suffix).c_str(), k_max_bundle_bytes, bundle) != 0)
            return absent(std::string("bundle download failed: ") + s_last_error);
    }
    // A page in its place is no bundle: a lying site can leave the bundle
    // out as easily, so this gives up nothing that a 404 would not.
    if (!claims_sigstore_bundle(bundle))
        return absent("the answer to the bundle's address is not a Sigstore bundle");
    // From here on a bundle that fails is refused, no longer absent.
    return verify_archive_bundle(bundle, version, archive_path, digest);
}

}  // namespace kavel
