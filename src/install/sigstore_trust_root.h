// The certificate authorities and transparency logs that Sigstore bundles
// are verified against: Sigstore's public trust root, built in, or the file
// that KAVEL_SIGSTORE_TRUST_ROOT names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto_api.h"

namespace kavel {

inline constexpr const char *k_trust_root_variable = "KAVEL_SIGSTORE_TRUST_ROOT";
// A trust root is a few kilobytes; a larger file is not one.
inline constexpr std::size_t k_max_trust_root_bytes = 1024 * 1024;

// Seconds since the epoch, from start to end (both included); no end means
// open-ended.
struct validity_period {
    std::int64_t start = 0;
    std::optional<std::int64_t> end;
    bool contains(std::int64_t time) const noexcept {
        return time >= start && (!end || time <= *end);
    }
};

struct certificate_authority {
    std::vector<x509_handle> chain;  // as listed: the issuing certificate first, the root last
    validity_period valid_for;
};

struct transparency_log {
    std::string key_id;  // the log's id: the SHA-256 of its public key's DER
    pkey_handle key;
    validity_period valid_for;
};

struct sigstore_trust_root {
    std::vector<certificate_authority> authorities;
    std::vector<transparency_log> logs;
};

// A trust root document (media type
// "application/vnd.dev.sigstore.trustedroot+json;version=0.1", or
// "application/vnd.dev.sigstore.trustedroot.v0.2+json"), read through api;
// nullopt when text is not one, or when one of its authorities or logs
// cannot be read. Its certificate-transparency logs and timestamp
// authorities are not used, and not read.
std::optional<sigstore_trust_root> parse_trust_root(const crypto_api &api, std::string_view text);

// Sigstore's public trust root as built in.
std::string_view builtin_trust_root_json() noexcept;

// The file that KAVEL_SIGSTORE_TRUST_ROOT names when it is set and not
// empty, else the built-in root. nullopt, with the last error
// "KAVEL_SIGSTORE_TRUST_ROOT is not a usable trust root: %s" (the path; the
// cause says why), when that file cannot be read or holds no trust root.
std::optional<sigstore_trust_root> load_trust_root(const crypto_api &api);

// An RFC 3339 time in UTC ("2022-04-13T20:06:15Z", with an optional
// fraction of a second, which is dropped) as seconds since the epoch.
std::optional<std::int64_t> parse_utc_time(std::string_view text);

}  // namespace kavel
