/*
 * Turns a JSON trust root into certificate and key handles, each set paired with the period it may
 * be used in. load_trust_root picks the text, from the built-in document or a file, and
 * parse_trust_root walks it through read_authority and read_log, which take their periods from
 * read_validity and so from parse_utc_time. One unreadable entry rejects the whole document, so a
 * caller gets a full root or none.
 */
#include "install/sigstore_trust_root.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/file_read.h"
#include "core/json_read.h"
#include "core/state.h"
#include "install/sigstore_crypto.h"
#include "install/sigstore_json.h"

namespace kavel {

namespace {

namespace member = sigstore_json;

constexpr std::string_view k_media_types[] = {
    "application/vnd.dev.sigstore.trustedroot+json;version=0.1",
    "application/vnd.dev.sigstore.trustedroot.v0.2+json",
};

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
    // Years run from March here, which puts the leap day at the very end: January and February
    // 1970 belong to 1969, as its months 10 and 11.
    year -= month <= 2;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto year_of_era = static_cast<unsigned>(year - era * 400);
    // March is month 0, and five months from it hold 153 days: April starts at (153 + 2) / 5 = 31
    // and May at (306 + 2) / 5 = 61.
    const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned day_of_era =
        year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // An era is 400 years, or 146097 days, and 719468 is the count reached at 1970-01-01: that
    // date is in era 4, 584388 + 135080 days, which leaves 0.
    return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

bool is_leap_year(std::int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The number of count digits at text[at], or -1.
long digits_at(std::string_view text, std::size_t at, std::size_t count) {
    // Text too short for the field gives -1 as well, which lets parse_utc_time read its fields
    // before it has looked at the length.
    if (at + count > text.size()) return -1;
    long value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

std::optional<validity_period> read_validity(const json &parent) {
    const json *valid_for = member::object(parent, "validFor");
    const std::string *start = valid_for ? member::string(*valid_for, "start") : nullptr;
    const auto start_time = start ? parse_utc_time(*start) : std::nullopt;
    if (!start_time) return std::nullopt;
    validity_period period{*start_time, std::nullopt};
    if (const std::string *end = member::string(*valid_for, "end")) {
        period.end = parse_utc_time(*end);
        if (!period.end) return std::nullopt;
    }
    return period;
}

std::optional<certificate_authority> read_authority(const crypto_api &api, const json &entry) {
    const json *chain = member::object(entry, "certChain");
    const json *certificates = chain ? member::array(*chain, "certificates") : nullptr;
    auto valid_for = read_validity(entry);
    if (!certificates || certificates->empty() || !valid_for) return std::nullopt;
    certificate_authority authority{{}, *valid_for};
    for (const json &certificate : *certificates) {
        const auto der = member::bytes(certificate, "rawBytes");
        // A missing or undecodable rawBytes becomes an empty handle, so the one test below covers
        // it together with bytes that are no certificate.
        x509_handle read = der ? read_certificate(api, *der) : x509_handle(nullptr, {&api});
        if (!read) return std::nullopt;
        authority.chain.push_back(std::move(read));
    }
    return authority;
}

std::optional<transparency_log> read_log(const crypto_api &api, const json &entry) {
    const json *public_key = member::object(entry, "publicKey");
    const json *log_id = member::object(entry, "logId");
    const auto der = public_key ? member::bytes(*public_key, "rawBytes") : std::nullopt;
    auto key_id = log_id ? member::bytes(*log_id, "keyId") : std::nullopt;
    // A log's period sits inside its publicKey, whereas an authority's sits on the entry itself.
    auto valid_for = public_key ? read_validity(*public_key) : std::nullopt;
    if (!der || !key_id || key_id->size() != k_sha256_size || !valid_for) return std::nullopt;
    pkey_handle key = read_public_key(api, *der);
    if (!key) return std::nullopt;
    return transparency_log{std::move(*key_id), std::move(key), *valid_for};
}

}  // namespace

std::optional<std::int64_t> parse_utc_time(std::string_view text) {
    // YYYY-MM-DDTHH:MM:SS, then an optional fraction, then Z.
    const long year = digits_at(text, 0, 4), month = digits_at(text, 5, 2),
               day = digits_at(text, 8, 2), hour = digits_at(text, 11, 2),
               minute = digits_at(text, 14, 2), second = digits_at(text, 17, 2);
    // The length test must come first, as it guards the indexing after it and text[19] below; 20
    // is the 19 characters up to the seconds plus the Z.
    if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':')
        return std::nullopt;
    std::size_t at = 19;
    if (text[at] == '.') {
        const std::size_t fraction = ++at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        if (at == fraction) return std::nullopt;
    }
    // Refuses an offset such as +00:00, anything after the Z, and text that ends in its fraction,
    // where substr gives an empty view.
    if (text.substr(at) != "Z") return std::nullopt;

    constexpr unsigned k_month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Also catches the -1 of a field that was not digits. The month has to pass before it indexes
    // k_month_days; the day's upper bound waits for that table. A leap second, 60, is refused.
    if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 59)
        return std::nullopt;
    const unsigned month_days = k_month_days[month - 1] + (month == 2 && is_leap_year(year));
    if (static_cast<unsigned>(day) > month_days) return std::nullopt;
    return days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
           hour * 3600 + minute * 60 + second;
}

std::optional<sigstore_trust_root> parse_trust_root(const crypto_api &api, std::string_view text) {
    json document;
    if (!read_json(text, document)) return std::nullopt;
    const std::string *media_type = member::string(document, "mediaType");
    if (!media_type || std::find(std::begin(k_media_types), std::end(k_media_types), *media_type) ==
                           std::end(k_media_types))
        return std::nullopt;
    const json *authorities = member::array(document, "certificateAuthorities");
    const json *logs = member::array(document, "tlogs");
    if (!authorities || !logs) return std::nullopt;

    sigstore_trust_root root;
    for (const json &entry : *authorities) {
        auto authority = read_authority(api, entry);
        if (!authority) return std::nullopt;
        root.authorities.push_back(std::move(*authority));
    }
    for (const json &entry : *logs) {
        auto log = read_log(api, entry);
        if (!log) return std::nullopt;
        root.logs.push_back(std::move(*log));
    }
    return root;
}

std::optional<sigstore_trust_root> load_trust_root(const crypto_api &api) {
    const char *path = std::getenv(k_trust_root_variable);
    if (!path || path[0] == '\0') {
        // The built-in root serves only when no file is named: a named file that fails is an error
        // below, with no fall back to this one.
        if (auto root = parse_trust_root(api, builtin_trust_root_json())) return root;
        set_error(error_category::internal, "Internal error: %s",
                  "the built-in Sigstore trust root cannot be read");
        return std::nullopt;
    }

    // One byte past the bound tells a file that is too large.
    const file_read file = read_regular_file(path, k_max_trust_root_bytes + 1);
    // This cause stands when the file was read within the bound but did not parse; the other
    // failures replace it.
    std::string cause = "not a Sigstore trust root";
    if (file.status == file_read_status::absent) {
        cause = std::strerror(ENOENT);
    } else if (file.status == file_read_status::unreadable) {
        cause = file.reason;
    } else if (file.text.size() > k_max_trust_root_bytes) {
        cause = "larger than 1 MiB";
    } else if (auto root = parse_trust_root(api, file.text)) {
        return root;
    }
    set_error(error_category::configuration,
              "KAVEL_SIGSTORE_TRUST_ROOT is not a usable trust root: %s", path);
    set_error_cause(cause.c_str());
    return std::nullopt;
}

}  // namespace kavel
