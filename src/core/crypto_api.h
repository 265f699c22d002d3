// libcrypto, loaded at the first digest or signature check.
//
// libcurl already maps libcrypto for its TLS, so loading it again costs
// little, and its SHA-256 uses the processor's SHA instructions where they
// exist. The library is not linked against it; OpenSSL's headers are
// included for their types and constants only.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstddef>
#include <memory>
#include <optional>

namespace kavel {

inline constexpr const char *k_crypto_library = "libcrypto.so.3";

// The functions the library uses, resolved from one loaded libcrypto.
struct crypto_api {
    // One SHA-256 stream.
    decltype(&EVP_MD_CTX_new) md_ctx_new;
    decltype(&EVP_MD_CTX_free) md_ctx_free;
    decltype(&EVP_sha256) sha256;
    decltype(&EVP_DigestInit_ex) digest_init_ex;
    decltype(&EVP_DigestUpdate) digest_update;
    decltype(&EVP_DigestFinal_ex) digest_final_ex;

    // Public keys and signatures over a digest.
    decltype(&d2i_PUBKEY) d2i_pubkey;
    decltype(&EVP_PKEY_free) pkey_free;
    decltype(&EVP_PKEY_CTX_new) pkey_ctx_new;
    decltype(&EVP_PKEY_CTX_free) pkey_ctx_free;
    decltype(&EVP_PKEY_verify_init) pkey_verify_init;
    decltype(&EVP_PKEY_CTX_set_signature_md) pkey_ctx_set_signature_md;
    decltype(&EVP_PKEY_verify) pkey_verify;

    // Certificates and their extensions.
    decltype(&d2i_X509) d2i_x509;
    decltype(&X509_free) x509_free;
    decltype(&X509_get0_pubkey) x509_get0_pubkey;
    decltype(&X509_get_extended_key_usage) x509_get_extended_key_usage;
    decltype(&X509_get_ext_d2i) x509_get_ext_d2i;
    decltype(&X509_get_ext_by_OBJ) x509_get_ext_by_obj;
    decltype(&X509_get_ext) x509_get_ext;
    decltype(&X509_EXTENSION_get_data) x509_extension_get_data;
    decltype(&GENERAL_NAMES_free) general_names_free;
    decltype(&GENERAL_NAME_get0_value) general_name_get0_value;
    decltype(&OPENSSL_sk_num) stack_num;
    decltype(&OPENSSL_sk_value) stack_value;
    decltype(&ASN1_STRING_get0_data) asn1_string_get0_data;
    decltype(&ASN1_STRING_length) asn1_string_length;
    decltype(&d2i_ASN1_UTF8STRING) d2i_asn1_utf8string;
    decltype(&ASN1_UTF8STRING_free) asn1_utf8string_free;
    decltype(&OBJ_txt2obj) obj_txt2obj;
    decltype(&ASN1_OBJECT_free) asn1_object_free;

    // Certificate chains.
    decltype(&X509_STORE_new) x509_store_new;
    decltype(&X509_STORE_free) x509_store_free;
    decltype(&X509_STORE_add_cert) x509_store_add_cert;
    decltype(&X509_STORE_CTX_new) x509_store_ctx_new;
    decltype(&X509_STORE_CTX_free) x509_store_ctx_free;
    decltype(&X509_STORE_CTX_init) x509_store_ctx_init;
    decltype(&X509_STORE_CTX_set_time) x509_store_ctx_set_time;
    decltype(&X509_verify_cert) x509_verify_cert;
    decltype(&X509_STORE_CTX_get_error) x509_store_ctx_get_error;
    decltype(&X509_STORE_CTX_get_error_depth) x509_store_ctx_get_error_depth;
    decltype(&X509_verify_cert_error_string) x509_verify_cert_error_string;
};

// Opens library (RTLD_NOW | RTLD_LOCAL) and resolves every function of
// crypto_api; nullopt when it cannot be opened or lacks one of them.
std::optional<crypto_api> crypto_api_load(const char *library) noexcept;

// libcrypto from k_crypto_library, loaded on the first call and kept for the
// life of the process; nullptr when it could not be loaded (not retried):
// digests are then computed by the library's own code, and no signature
// can be checked.
const crypto_api *crypto_api_get() noexcept;

// Frees a libcrypto object through the table that made it, with the table's
// member Free.
template <auto Free>
struct crypto_release {
    const crypto_api *api;
    template <class T>
    void operator()(T *object) const noexcept {
        if (object) (api->*Free)(object);
    }
};
template <class T, auto Free>
using crypto_handle = std::unique_ptr<T, crypto_release<Free>>;

using x509_handle = crypto_handle<X509, &crypto_api::x509_free>;
using pkey_handle = crypto_handle<EVP_PKEY, &crypto_api::pkey_free>;
using pkey_ctx_handle = crypto_handle<EVP_PKEY_CTX, &crypto_api::pkey_ctx_free>;
using x509_store_handle = crypto_handle<X509_STORE, &crypto_api::x509_store_free>;
using x509_store_ctx_handle = crypto_handle<X509_STORE_CTX, &crypto_api::x509_store_ctx_free>;
using general_names_handle = crypto_handle<GENERAL_NAMES, &crypto_api::general_names_free>;
using asn1_object_handle = crypto_handle<ASN1_OBJECT, &crypto_api::asn1_object_free>;
using asn1_utf8string_handle = crypto_handle<ASN1_UTF8STRING, &crypto_api::asn1_utf8string_free>;

}  // namespace kavel
