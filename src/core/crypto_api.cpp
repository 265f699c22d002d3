#include "core/crypto_api.h"

#include "core/dl_symbols.h"

namespace kavel {

std::optional<crypto_api> crypto_api_load(const char *library) noexcept {
    crypto_api api{};
    // Kept loaded: libcurl's TLS shares it.
    const bool loaded = load_library(library, [&](void *handle) noexcept {
        return resolve_symbol(handle, "EVP_MD_CTX_new", api.md_ctx_new) &&
               resolve_symbol(handle, "EVP_MD_CTX_free", api.md_ctx_free) &&
               resolve_symbol(handle, "EVP_sha256", api.sha256) &&
               resolve_symbol(handle, "EVP_DigestInit_ex", api.digest_init_ex) &&
               resolve_symbol(handle, "EVP_DigestUpdate", api.digest_update) &&
               resolve_symbol(handle, "EVP_DigestFinal_ex", api.digest_final_ex);
    });
    return loaded ? std::optional(api) : std::nullopt;
}

const crypto_api *crypto_api_get() noexcept {
    static const std::optional<crypto_api> loaded = crypto_api_load(k_crypto_library);
    return loaded ? &*loaded : nullptr;
}

}  // namespace kavel
