/*
 * Wraps the OpenSSL calls needed to check a signature and the certificate behind it, all made
 * through the crypto_api passed in. Certificates and keys are read from DER, a chain is checked
 * against given certificates at a given time, and the e-mail names and OpenID Connect issuers are
 * read out of a certificate. Each function answers for one question only, so a caller has to
 * combine them. What OpenSSL allocates is held in handles, and text is copied out before they go.
 */
#include "install/sigstore_crypto.h"

#include <climits>
#include <ctime>

namespace kavel {

namespace {

const unsigned char *bytes_of(std::string_view data) {
    return reinterpret_cast<const unsigned char *>(data.data());
}

// The length comes from the string object and not from a terminator, so a zero byte inside a name
// is kept and cannot shorten it.
std::string text_of(const crypto_api &api, const ASN1_STRING *string) {
    return std::string(reinterpret_cast<const char *>(api.asn1_string_get0_data(string)),
                       static_cast<std::size_t>(api.asn1_string_length(string)));
}

// The object that der holds whole, read by read (a d2i function); empty when
// der holds none, or more than one.
template <class Handle, class Object>
Handle read_whole_der(const crypto_api &api, std::string_view der,
                      Object *(*read)(Object **, const unsigned char **, long)) {
    // The d2i functions take a long, which is narrower than size_t on 64-bit Windows.
    if (der.size() > LONG_MAX) return Handle(nullptr, {&api});
    const unsigned char *at = bytes_of(der);
    Handle object(read(nullptr, &at, static_cast<long>(der.size())), {&api});
    // The read moves at past the object it took; stopping before the end means further bytes
    // follow.
    if (object && at != bytes_of(der) + der.size()) object.reset();
    return object;
}

// The value of the one extension of certificate named oid: nullopt when
// there is none, or (malformed) when it is there twice.
std::optional<std::string> extension_value(const crypto_api &api, X509 *certificate,
                                           const char *oid, bool &malformed) {
    // The 1 has oid read as dotted numbers only, never as a name.
    const asn1_object_handle object(api.obj_txt2obj(oid, 1), {&api});
    if (!object) {
        malformed = true;
        return std::nullopt;
    }
    const int at = api.x509_get_ext_by_obj(certificate, object.get(), -1);
    if (at < 0) return std::nullopt;
    X509_EXTENSION *extension = api.x509_get_ext(certificate, at);
    const ASN1_OCTET_STRING *value = extension ? api.x509_extension_get_data(extension) : nullptr;
    // Searching again from at finds a second extension of the same oid. Neither value is then
    // used, as nothing says which one counts.
    if (!value || api.x509_get_ext_by_obj(certificate, object.get(), at) >= 0) {
        malformed = true;
        return std::nullopt;
    }
    return text_of(api, value);
}

}  // namespace

x509_handle read_certificate(const crypto_api &api, std::string_view der) {
    return read_whole_der<x509_handle>(api, der, api.d2i_x509);
}

pkey_handle read_public_key(const crypto_api &api, std::string_view der) {
    return read_whole_der<pkey_handle>(api, der, api.d2i_pubkey);
}

bool signature_verifies(const crypto_api &api, EVP_PKEY *key, const sha256_digest &digest,
                        std::string_view signature) {
    if (!key) return false;
    const pkey_ctx_handle context(api.pkey_ctx_new(key, nullptr), {&api});
    // The digest is passed as it is, with no hashing here; naming SHA-256 tells the key's
    // algorithm which hash it came from. Each call must return exactly 1, because OpenSSL reports
    // some errors as negative numbers, which would count as true.
    return context && api.pkey_verify_init(context.get()) == 1 &&
           api.pkey_ctx_set_signature_md(context.get(), api.sha256()) == 1 &&
           api.pkey_verify(context.get(), bytes_of(signature), signature.size(), digest.data(),
                           digest.size()) == 1;
}

chain_check check_chain(const crypto_api &api, X509 *leaf, std::span<X509 *const> trusted,
                        std::int64_t time) {
    const x509_store_handle store(api.x509_store_new(), {&api});
    const x509_store_ctx_handle context(api.x509_store_ctx_new(), {&api});
    if (!store || !context) return {chain_result::untrusted, "out of memory"};
    for (X509 *certificate : trusted)
        if (api.x509_store_add_cert(store.get(), certificate) != 1)
            return {chain_result::untrusted, "a trusted certificate cannot be added"};
    // The null last argument means no extra certificates are offered: an intermediate has to be
    // among trusted, or the chain cannot be built.
    if (api.x509_store_ctx_init(context.get(), store.get(), leaf, nullptr) != 1)
        return {chain_result::untrusted, "out of memory"};
    // The chain as it stood when the log took the entry: the leaf lives
    // for minutes, and today's date says nothing about the signature.
    api.x509_store_ctx_set_time(context.get(), 0, static_cast<std::time_t>(time));
    if (api.x509_verify_cert(context.get()) == 1) return {chain_result::valid, ""};

    const int error = api.x509_store_ctx_get_error(context.get());
    std::string cause = api.x509_verify_cert_error_string(error);
    // Depth 0 is the leaf itself. An expired certificate further up the chain is therefore
    // reported as untrusted, not as outside_validity.
    const bool leaf_out_of_time =
        api.x509_store_ctx_get_error_depth(context.get()) == 0 &&
        (error == X509_V_ERR_CERT_NOT_YET_VALID || error == X509_V_ERR_CERT_HAS_EXPIRED);
    return {leaf_out_of_time ? chain_result::outside_validity : chain_result::untrusted,
            std::move(cause)};
}

bool allows_code_signing(const crypto_api &api, X509 *certificate) {
    // UINT32_MAX stands for "no extended key usage extension", which would
    // allow any use.
    const std::uint32_t usage = api.x509_get_extended_key_usage(certificate);
    // UINT32_MAX has every bit set, so the mask alone would accept a certificate without the
    // extension.
    return usage != UINT32_MAX && (usage & XKU_CODE_SIGN) != 0;
}

std::vector<std::string> email_names(const crypto_api &api, X509 *certificate) {
    std::vector<std::string> emails;
    const general_names_handle names(static_cast<GENERAL_NAMES *>(api.x509_get_ext_d2i(
                                         certificate, NID_subject_alt_name, nullptr, nullptr)),
                                     {&api});
    // Names are also null when the extension is there twice or does not parse, so those cases give
    // an empty list too.
    if (!names) return emails;
    const auto *stack = reinterpret_cast<const OPENSSL_STACK *>(names.get());
    for (int i = 0; i < api.stack_num(stack); ++i) {
        int type = 0;
        const void *value = api.general_name_get0_value(
            static_cast<const GENERAL_NAME *>(api.stack_value(stack, i)), &type);
        // Other kinds of name, such as DNS names and URIs, are passed over. The value still
        // belongs to names, hence the copy.
        if (type == GEN_EMAIL && value)
            emails.push_back(text_of(api, static_cast<const ASN1_STRING *>(value)));
    }
    return emails;
}

// The two extensions encode the issuer differently: the first holds the bare text, the second a
// DER UTF8String. Both lookups share issuers.malformed, which they set but never clear, so a fault
// in the first outlasts a good second.
oidc_issuers read_oidc_issuers(const crypto_api &api, X509 *certificate) {
    oidc_issuers issuers;
    issuers.first = extension_value(api, certificate, k_oidc_issuer_oid, issuers.malformed);
    const auto second = extension_value(api, certificate, k_oidc_issuer_v2_oid, issuers.malformed);
    if (!second) return issuers;
    const unsigned char *at = bytes_of(*second);
    const asn1_utf8string_handle text(
        api.d2i_asn1_utf8string(nullptr, &at, static_cast<long>(second->size())), {&api});
    // The bytes 0C 03 61 62 63 give "abc"; one more byte after them leaves at short of the end,
    // and the issuers are marked malformed.
    if (!text || at != bytes_of(*second) + second->size())
        issuers.malformed = true;
    else
        issuers.second = text_of(api, text.get());
    return issuers;
}

}  // namespace kavel
