/*
 * Looks up libcrypto's functions by name at run time and fills a table of pointers to call them
 * through. crypto_api_load hands out a table only when every lookup in it succeeded, so its users
 * need not test those members one by one. crypto_api_get keeps one such table for the default
 * library and returns a pointer to it.
 */
#include "core/crypto_api.h"

#include "core/dl_symbols.h"

namespace kavel {

std::optional<crypto_api> crypto_api_load(const char *library) noexcept {
    // Starts with every pointer null; a lookup that fails midway leaves the rest so, and the table
    // is then dropped.
    crypto_api api{};
    // Kept loaded: libcurl's TLS shares it.
    const bool loaded = load_library(library, [&](void *handle) noexcept {
        // Generic in out, so each member keeps its own function type. The compiler cannot tell
        // whether a name and a member belong together: a mismatched pair would compile and be
        // called with the wrong signature.
        const auto has = [handle](const char *name, auto &out) {
            return resolve_symbol(handle, name, out);
        };
        // The chain stops at the first name not found. A function added to crypto_api needs an
        // entry here, or its pointer stays null in a table reported as loaded.
        return has("EVP_MD_CTX_new", api.md_ctx_new) && has("EVP_MD_CTX_free", api.md_ctx_free) &&
               has("EVP_sha256", api.sha256) && has("EVP_DigestInit_ex", api.digest_init_ex) &&
               has("EVP_DigestUpdate", api.digest_update) &&
               has("EVP_DigestFinal_ex", api.digest_final_ex) &&

               has("d2i_PUBKEY", api.d2i_pubkey) && has("EVP_PKEY_free", api.pkey_free) &&
               has("EVP_PKEY_CTX_new", api.pkey_ctx_new) &&
               has("EVP_PKEY_CTX_free", api.pkey_ctx_free) &&
               has("EVP_PKEY_verify_init", api.pkey_verify_init) &&
               has("EVP_PKEY_CTX_set_signature_md", api.pkey_ctx_set_signature_md) &&
               has("EVP_PKEY_verify", api.pkey_verify) &&

               has("d2i_X509", api.d2i_x509) && has("X509_free", api.x509_free) &&
               has("X509_get0_pubkey", api.x509_get0_pubkey) &&
               has("X509_get_extended_key_usage", api.x509_get_extended_key_usage) &&
               has("X509_get_ext_d2i", api.x509_get_ext_d2i) &&
               has("X509_get_ext_by_OBJ", api.x509_get_ext_by_obj) &&
               has("X509_get_ext", api.x509_get_ext) &&
               has("X509_EXTENSION_get_data", api.x509_extension_get_data) &&
               has("GENERAL_NAMES_free", api.general_names_free) &&
               has("GENERAL_NAME_get0_value", api.general_name_get0_value) &&
               has("OPENSSL_sk_num", api.stack_num) && has("OPENSSL_sk_value", api.stack_value) &&
               has("ASN1_STRING_get0_data", api.asn1_string_get0_data) &&
               has("ASN1_STRING_length", api.asn1_string_length) &&
               has("d2i_ASN1_UTF8STRING", api.d2i_asn1_utf8string) &&
               has("ASN1_UTF8STRING_free", api.asn1_utf8string_free) &&
               has("OBJ_txt2obj", api.obj_txt2obj) &&
               has("ASN1_OBJECT_free", api.asn1_object_free) &&

               has("X509_STORE_new", api.x509_store_new) &&
               has("X509_STORE_free", api.x509_store_free) &&
               has("X509_STORE_add_cert", api.x509_store_add_cert) &&
               has("X509_STORE_CTX_new", api.x509_store_ctx_new) &&
               has("X509_STORE_CTX_free", api.x509_store_ctx_free) &&
               has("X509_STORE_CTX_init", api.x509_store_ctx_init) &&
               has("X509_STORE_CTX_set_time", api.x509_store_ctx_set_time) &&
               has("X509_verify_cert", api.x509_verify_cert) &&
               has("X509_STORE_CTX_get_error", api.x509_store_ctx_get_error) &&
               has("X509_STORE_CTX_get_error_depth", api.x509_store_ctx_get_error_depth) &&
               has("X509_verify_cert_error_string", api.x509_verify_cert_error_string);
    });
    // Copying the table is enough, as it holds only addresses; they stay valid because the library
    // is not unloaded.
    return loaded ? std::optional(api) : std::nullopt;
}

const crypto_api *crypto_api_get() noexcept {
    // A local static is initialised once even when threads arrive together, and an empty result is
    // kept just like a full one.
    static const std::optional<crypto_api> loaded = crypto_api_load(k_crypto_library);
    // Points into the static, so handles may keep it in their deleters for as long as the process
    // runs normally.
    return loaded ? &*loaded : nullptr;
}

}  // namespace kavel
