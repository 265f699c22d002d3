/*
 * Plays certificate authority, transparency log and signer with keys made in memory. The
 * constructor issues a root and an intermediate certificate; trust_root_json publishes them with
 * the log's public key. bundle_for_digest then issues a leaf under the intermediate, signs the
 * digest with it and wraps both in a log entry signed by the log key. The keys are new for each
 * object, so a bundle has to be checked against the trust root of the object that made it.
 */
#include "support/test_sigstore.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <vector>

#include "support/merkle_tree.h"

namespace kavel::test {

namespace {

// The free function is a template argument, so the deleter holds no state and a handle needs
// nothing but the pointer; unique_ptr does not call it for null.
template <auto Free>
struct openssl_free {
    void operator()(auto *object) const noexcept { Free(object); }
};
using key_handle = std::unique_ptr<EVP_PKEY, openssl_free<EVP_PKEY_free>>;
using cert_handle = std::unique_ptr<X509, openssl_free<X509_free>>;
using key_ctx_handle = std::unique_ptr<EVP_PKEY_CTX, openssl_free<EVP_PKEY_CTX_free>>;
using extension_handle = std::unique_ptr<X509_EXTENSION, openssl_free<X509_EXTENSION_free>>;
using object_handle = std::unique_ptr<ASN1_OBJECT, openssl_free<ASN1_OBJECT_free>>;
using string_handle = std::unique_ptr<ASN1_STRING, openssl_free<ASN1_STRING_free>>;
using bio_handle = std::unique_ptr<BIO, openssl_free<BIO_free>>;

constexpr std::int64_t k_ca_not_before = 1577836800;  // 2020-01-01
constexpr std::int64_t k_ca_not_after = 2208988800;   // 2040-01-01
// The same instant as k_ca_not_before, so the trust root and the CA certificates begin to be valid
// together.
constexpr const char *k_trust_root_start = "2020-01-01T00:00:00Z";
// The entry's index in the log as a whole; the inclusion proof uses k_leaf_index, its place in the
// small tree, instead.
constexpr std::int64_t k_log_index = 118000000;
// Seven is no power of two, so the tree is uneven: its halves hold 4 and 3 leaves, and the path of
// leaf 5 has three hashes.
constexpr std::size_t k_tree_size = 7;
constexpr std::size_t k_leaf_index = 5;

std::string hex_of(std::string_view bytes) {
    constexpr char k_hex[] = "0123456789abcdef";
    std::string text;
    // Bytes are taken as unsigned because a negative char would index before the table; 0xab gives
    // "ab".
    for (unsigned char byte : bytes) {
        text += k_hex[byte >> 4];
        text += k_hex[byte & 0xf];
    }
    return text;
}

// Turns a failed libcrypto call into an exception, so that later steps can rely on its result;
// what ends up in the message.
void check(bool ok, const char *what) {
    if (!ok) throw std::runtime_error(std::string("libcrypto failed: ") + what);
}

key_handle new_key() {
    key_handle key(EVP_EC_gen("P-256"));
    check(key != nullptr, "EVP_EC_gen");
    return key;
}

// object in DER, as write (an i2d function named what) gives it.
template <class Object>
std::string der_bytes(int (*write)(const Object *, unsigned char **), const Object *object,
                      const char *what) {
    // A null pointer makes the i2d function allocate the buffer itself; it is copied into the
    // string and must be released with OPENSSL_free.
    unsigned char *der = nullptr;
    const int size = write(object, &der);
    check(size > 0, what);
    std::string bytes(reinterpret_cast<const char *>(der), static_cast<std::size_t>(size));
    OPENSSL_free(der);
    return bytes;
}

std::string der_of(X509 *certificate) {
    return der_bytes(i2d_X509, static_cast<const X509 *>(certificate), "i2d_X509");
}

std::string public_key_der(EVP_PKEY *key) {
    return der_bytes(i2d_PUBKEY, static_cast<const EVP_PKEY *>(key), "i2d_PUBKEY");
}

std::string pem_of(X509 *certificate) {
    const bio_handle bio(BIO_new(BIO_s_mem()));
    check(bio && PEM_write_bio_X509(bio.get(), certificate) == 1, "PEM_write_bio_X509");
    char *data = nullptr;
    // data points into memory the BIO owns, so it is copied before the handle frees the BIO.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

// ECDSA over a SHA-256 digest (32 bytes), DER.
std::string sign_digest(EVP_PKEY *key, std::string_view digest) {
    // EVP_PKEY_sign does not hash its input; the digest set here only tells it which kind of hash
    // the bytes are. Callers must pass the finished hash, not the message.
    const key_ctx_handle context(EVP_PKEY_CTX_new(key, nullptr));
    check(context && EVP_PKEY_sign_init(context.get()) == 1 &&
              EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha256()) == 1,
          "EVP_PKEY_sign_init");
    const auto *tbs = reinterpret_cast<const unsigned char *>(digest.data());
    // The first call, with no buffer, gives the largest possible size and the second the actual
    // one. A DER signature varies in length, for P-256 up to 72 bytes, so the string is cut to
    // what was written.
    std::size_t size = 0;
    check(EVP_PKEY_sign(context.get(), nullptr, &size, tbs, digest.size()) == 1, "EVP_PKEY_sign");
    std::string signature(size, '\0');
    check(EVP_PKEY_sign(context.get(), reinterpret_cast<unsigned char *>(signature.data()), &size,
                        tbs, digest.size()) == 1,
          "EVP_PKEY_sign");
    signature.resize(size);
    return signature;
}

// value is in OpenSSL's configuration syntax, where a leading "critical," marks the extension
// critical. The context supplies the issuer and the subject for values that refer to them.
void add_extension(X509 *certificate, X509 *issuer, int nid, const char *value) {
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    const extension_handle extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    // X509_add_ext adds a copy, at the end for -1, so the handle still frees its own extension.
    check(extension && X509_add_ext(certificate, extension.get(), -1) == 1, value);
}

// An extension of Fulcio's, its value the bytes given.
void add_raw_extension(X509 *certificate, const char *oid, const std::string &value) {
    // The 1 accepts dotted numbers only, not the names of known objects.
    const object_handle object(OBJ_txt2obj(oid, 1));
    const string_handle data(ASN1_OCTET_STRING_new());
    check(
        object && data &&
            ASN1_OCTET_STRING_set(data.get(), reinterpret_cast<const unsigned char *>(value.data()),
                                  static_cast<int>(value.size())) == 1,
        oid);
    // The 0 marks the extension as not critical. The object and the data are copied, so their
    // handles keep ownership of the originals.
    const extension_handle extension(
        X509_EXTENSION_create_by_OBJ(nullptr, object.get(), 0, data.get()));
    check(extension && X509_add_ext(certificate, extension.get(), -1) == 1, oid);
}

// Wraps text in a DER UTF8String, which puts a tag and a length before it: "abc" becomes the bytes
// 0c 03 61 62 63.
std::string utf8_string_der(const std::string &text) {
    const string_handle string(ASN1_UTF8STRING_new());
    check(string && ASN1_STRING_set(string.get(), text.data(), static_cast<int>(text.size())) == 1,
          "ASN1_STRING_set");
    unsigned char *der = nullptr;
    const int size = i2d_ASN1_UTF8STRING(string.get(), &der);
    check(size > 0, "i2d_ASN1_UTF8STRING");
    std::string bytes(reinterpret_cast<const char *>(der), static_cast<std::size_t>(size));
    OPENSSL_free(der);
    return bytes;
}

// A certificate of key, issued by issuer (itself when null) for the time
// from not_before to not_after.
cert_handle make_certificate(EVP_PKEY *key, X509 *issuer, const char *common_name,
                             std::int64_t not_before, std::int64_t not_after, long serial) {
    // The certificate is returned unsigned: the signature covers the extensions, so callers add
    // these first and call sign_certificate last.
    cert_handle certificate(X509_new());
    check(certificate != nullptr, "X509_new");
    X509_set_version(certificate.get(), X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
    ASN1_TIME_set(X509_getm_notBefore(certificate.get()), static_cast<time_t>(not_before));
    ASN1_TIME_set(X509_getm_notAfter(certificate.get()), static_cast<time_t>(not_after));
    X509_set_pubkey(certificate.get(), key);
    // The name belongs to the certificate and is edited in place, so it is not freed here.
    X509_NAME *name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>("kavel tests"), -1, -1, 0);
    // Leaf certificates pass null and carry their identity in the subject alternative name alone.
    if (common_name)
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char *>(common_name), -1, -1, 0);
    // This has to follow the subject entries, because a self-issued certificate copies its own
    // finished subject name as issuer.
    X509_set_issuer_name(certificate.get(),
                         X509_get_subject_name(issuer ? issuer : certificate.get()));
    return certificate;
}

void sign_certificate(X509 *certificate, EVP_PKEY *issuer_key) {
    // X509_sign returns the signature's size, not 1, on success.
    check(X509_sign(certificate, issuer_key, EVP_sha256()) > 0, "X509_sign");
}

}  // namespace

// The private half of the setup. The keys are made with the struct, while the certificates stay
// null until the constructor fills them in.
struct test_sigstore::keys {
    key_handle root_key = new_key();
    key_handle intermediate_key = new_key();
    key_handle log_key = new_key();
    cert_handle root;
    cert_handle intermediate;
};

test_sigstore::test_sigstore() : keys_(std::make_unique<keys>()) {
    keys &k = *keys_;
    // The root comes first because the intermediate takes its issuer name from it. With no issuer
    // given, the root names itself and is signed with its own key.
    k.root = make_certificate(k.root_key.get(), nullptr, "kavel test root", k_ca_not_before,
                              k_ca_not_after, 1);
    add_extension(k.root.get(), k.root.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_extension(k.root.get(), k.root.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    sign_certificate(k.root.get(), k.root_key.get());

    k.intermediate =
        make_certificate(k.intermediate_key.get(), k.root.get(), "kavel test intermediate",
                         k_ca_not_before, k_ca_not_after, 2);
    // pathlen:0 lets the intermediate issue leaf certificates but no further CA below it.
    add_extension(k.intermediate.get(), k.root.get(), NID_basic_constraints,
                  "critical,CA:TRUE,pathlen:0");
    add_extension(k.intermediate.get(), k.root.get(), NID_key_usage, "critical,keyCertSign");
    add_extension(k.intermediate.get(), k.root.get(), NID_ext_key_usage, "codeSigning");
    sign_certificate(k.intermediate.get(), k.root_key.get());
}

// Defined here, where keys is a complete type, as the deleter of its unique_ptr requires.
test_sigstore::~test_sigstore() = default;

std::string test_sigstore::trust_root_json() const {
    const std::string log_key = public_key_der(keys_->log_key.get());
    // The JSON library reads a braced list as an object when every element is a pair that starts
    // with a string, and otherwise as an array. The brace depth therefore matters: one level fewer
    // around the single log would turn the "tlogs" array into an object. The log's id is the
    // SHA-256 of its DER public key, computed the same way in bundle_for_digest so that the two
    // match.
    const nlohmann::json root = {
        {"mediaType", "application/vnd.dev.sigstore.trustedroot+json;version=0.1"},
        {"tlogs",
         {{{"baseUrl", "https://rekor.kavel.test"},
           {"hashAlgorithm", "SHA2_256"},
           {"publicKey",
            {{"rawBytes", base64_of(log_key)},
             {"keyDetails", "PKIX_ECDSA_P256_SHA_256"},
             {"validFor", {{"start", k_trust_root_start}}}}},
           {"logId", {{"keyId", base64_of(sha256_bytes(log_key))}}}}}},
        {"certificateAuthorities",
         {{{"subject", {{"organization", "kavel tests"}, {"commonName", "kavel test root"}}},
           {"uri", "https://fulcio.kavel.test"},
           {"certChain",
            {{"certificates",
              {{{"rawBytes", base64_of(der_of(keys_->intermediate.get()))}},
               {{"rawBytes", base64_of(der_of(keys_->root.get()))}}}}}},
           {"validFor", {{"start", k_trust_root_start}}}}}},
        {"ctlogs", nlohmann::json::array()},
        {"timestampAuthorities", nlohmann::json::array()},
    };
    return root.dump();
}

// digest is the raw 32-byte hash, not hex. Each call makes a new leaf key, so two bundles for one
// digest differ in certificate and signature.
std::string test_sigstore::bundle_for_digest(std::string_view digest,
                                             const bundle_options &options) const {
    const keys &k = *keys_;
    const key_handle leaf_key = new_key();
    const cert_handle leaf =
        make_certificate(leaf_key.get(), k.intermediate.get(), nullptr, options.not_before,
                         options.not_before + k_leaf_lifetime_seconds, 3);
    add_extension(leaf.get(), k.intermediate.get(), NID_key_usage, "critical,digitalSignature");
    add_extension(leaf.get(), k.intermediate.get(), NID_ext_key_usage,
                  options.code_signing ? "codeSigning" : "serverAuth");
    // The address becomes part of a configuration string in which a comma starts another name, so
    // it must not contain one.
    add_extension(leaf.get(), k.intermediate.get(), NID_subject_alt_name,
                  ("critical,email:" + options.email).c_str());
    // The two issuer extensions encode their value differently: the first holds the bare text, the
    // second a DER UTF8String. Either, both or neither may be present.
    if (options.issuer) add_raw_extension(leaf.get(), "1.3.6.1.4.1.57264.1.1", *options.issuer);
    if (options.issuer_v2)
        add_raw_extension(leaf.get(), "1.3.6.1.4.1.57264.1.8", utf8_string_der(*options.issuer_v2));
    sign_certificate(leaf.get(), k.intermediate_key.get());

    const std::string signature = sign_digest(leaf_key.get(), digest);
    // A digest given in the options is logged as it stands, so it should already be hex; it lets
    // the log entry disagree with the digest that was signed.
    const std::string logged =
        options.logged_digest.empty() ? hex_of(digest) : options.logged_digest;
    // The entry repeats the signature and holds the certificate as base64 of its PEM text, whereas
    // the verification material below holds base64 of the DER.
    const nlohmann::json body = {
        {"apiVersion", "0.0.1"},
        {"kind", "hashedrekord"},
        {"spec",
         {{"data", {{"hash", {{"algorithm", "sha256"}, {"value", logged}}}}},
          {"signature",
           {{"content", base64_of(signature)},
            {"publicKey", {{"content", base64_of(pem_of(leaf.get()))}}}}}}},
    };
    const std::string body_base64 = base64_of(body.dump());

    // Kept as raw bytes because the promise needs it in hex and the entry in base64.
    const std::string log_id = sha256_bytes(public_key_der(k.log_key.get()));
    // The log signs these exact bytes, so the text is composed by hand: keys in alphabetical
    // order, no spaces, numbers unquoted. The entry below gives the same numbers as strings.
    // Base64 and hex contain nothing that JSON would escape.
    const std::string promise = R"({"body":")" + body_base64 + R"(","integratedTime":)" +
                                std::to_string(options.integrated_time) + R"(,"logID":")" +
                                hex_of(log_id) + R"(","logIndex":)" + std::to_string(k_log_index) +
                                "}";
    nlohmann::json entry = {
        {"logIndex", std::to_string(k_log_index)},
        {"logId", {{"keyId", base64_of(log_id)}}},
        {"kindVersion", {{"kind", "hashedrekord"}, {"version", "0.0.1"}}},
        {"integratedTime", std::to_string(options.integrated_time)},
        {"inclusionPromise",
         {{"signedEntryTimestamp",
           base64_of(sign_digest(k.log_key.get(), sha256_bytes(promise)))}}},
        {"canonicalizedBody", body_base64},
    };
    if (options.inclusion_proof) {
        // The entry among others in a small tree.
        std::vector<std::string> leaves;
        // The leaf must be the same bytes that canonicalizedBody encodes, or the proof would not
        // lead to rootHash; dump gives equal text for the same value each time. The other leaves
        // are fillers such as "entry 0".
        for (std::size_t i = 0; i < k_tree_size; ++i)
            leaves.push_back(i == k_leaf_index ? body.dump() : "entry " + std::to_string(i));
        nlohmann::json hashes = nlohmann::json::array();
        // The order from the leaf up is kept, since a verifier combines the hashes in that order.
        for (const std::string &hash : merkle_path(k_leaf_index, leaves))
            hashes.push_back(base64_of(hash));
        entry["inclusionProof"] = {
            {"logIndex", std::to_string(k_leaf_index)},
            {"rootHash", base64_of(merkle_root(leaves))},
            {"treeSize", std::to_string(k_tree_size)},
            {"hashes", hashes},
        };
    }

    // The explicit array keeps a list of one entry from being taken for the entry itself.
    nlohmann::json material = {{"tlogEntries", nlohmann::json::array({entry})}};
    const nlohmann::json raw = {{"rawBytes", base64_of(der_of(leaf.get()))}};
    // Both forms carry the leaf alone; the intermediate and the root are found only in
    // trust_root_json.
    if (options.certificate_alone)
        material["certificate"] = raw;
    else
        material["x509CertificateChain"] = {{"certificates", nlohmann::json::array({raw})}};
    // The message digest is the one that was signed, even when the options put another into the
    // log entry.
    const nlohmann::json bundle = {
        {"mediaType", options.media_type},
        {"verificationMaterial", material},
        {"messageSignature",
         {{"messageDigest", {{"algorithm", "SHA2_256"}, {"digest", base64_of(digest)}}},
          {"signature", base64_of(signature)}}},
    };
    return bundle.dump();
}

std::string test_sigstore::bundle_for(std::string_view artifact,
                                      const bundle_options &options) const {
    return bundle_for_digest(sha256_bytes(artifact), options);
}

std::string base64_of(std::string_view bytes) {
    // Every 3 bytes, or part of 3, become 4 characters, and EVP_EncodeBlock adds a null byte that
    // its return value leaves out: 32 bytes need 4 * 11 + 1 = 45, and the text is then cut to 44.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int size = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(text.data()),
                                     reinterpret_cast<const unsigned char *>(bytes.data()),
                                     static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(size));
    return text;
}

std::string sha256_bytes(std::string_view bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), digest);
    // The length is passed explicitly because a digest may contain zero bytes; the result is 32
    // raw bytes, not hex.
    return std::string(reinterpret_cast<const char *>(digest), sizeof digest);
}

}  // namespace kavel::test
