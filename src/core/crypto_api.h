// libcrypto's SHA-256, loaded at the first digest.
//
// libcurl already maps libcrypto for its TLS, so loading it again costs
// little, and its SHA-256 uses the processor's SHA instructions where they
// exist. Only the digest functions are declared here: no OpenSSL header is
// needed to build the library.
#pragma once

#include <cstddef>
#include <optional>

namespace kavel {

inline constexpr const char *k_crypto_library = "libcrypto.so.3";

// The EVP digest functions one SHA-256 stream uses, with OpenSSL's opaque
// types as untyped pointers.
struct crypto_api {
    void *(*md_ctx_new)();
    void (*md_ctx_free)(void *ctx);
    const void *(*sha256)();
    int (*digest_init_ex)(void *ctx, const void *type, void *engine);
    int (*digest_update)(void *ctx, const void *data, std::size_t count);
    int (*digest_final_ex)(void *ctx, unsigned char *out, unsigned int *size);
};

// Opens library (RTLD_NOW | RTLD_LOCAL) and resolves every function of
// crypto_api; nullopt when it cannot be opened or lacks one of them.
std::optional<crypto_api> crypto_api_load(const char *library) noexcept;

// libcrypto from k_crypto_library, loaded on the first call and kept for the
// life of the process; nullptr when it could not be loaded (not retried),
// and digests are then computed by the library's own code.
const crypto_api *crypto_api_get() noexcept;

}  // namespace kavel
