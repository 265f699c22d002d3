/*
 * Reads the transfer timeout from the environment and applies redirect, connect timeout and
 * certificate options to a curl handle through the curl_api table. The helpers hand back curl's
 * own result code, so one loop can find the first refusal. Unset or empty certificate variables
 * leave the handle's setting untouched and count as success.
 */
#include "core/transfer_options.h"

#include <cstdlib>

namespace kavel {

long http_timeout_seconds() noexcept {
    const char *text = std::getenv(k_timeout_variable);
    if (!text || text[0] == '\0') return k_default_timeout_seconds;
    long value = 0;
    for (const char *c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return k_default_timeout_seconds;
        // Growth stops once the cap is reached, so a long digit string cannot overflow, yet the
        // loop still checks its remaining characters: "100000" ends as 86400, "100000s" as the
        // default 30.
        if (value < k_max_timeout_seconds) value = value * 10 + (*c - '0');
    }
    if (value <= 0) return k_default_timeout_seconds;
    return value < k_max_timeout_seconds ? value : k_max_timeout_seconds;
}

namespace {

// The same restriction for a libcurl older than 7.85, as a bit mask.
CURLcode restrict_redirects(const curl_api &api, CURL *curl) noexcept {
    const CURLcode named = api.easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, k_redirect_protocols);
    if (named == CURLE_OK) return CURLE_OK;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return api.easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS, long{CURLPROTO_HTTP | CURLPROTO_HTTPS});
#pragma GCC diagnostic pop
}

CURLcode set_path_from_environment(const curl_api &api, CURL *curl, CURLoption option,
                                   const char *variable) noexcept {
    const char *value = std::getenv(variable);
    if (!value || value[0] == '\0') return CURLE_OK;
    return api.easy_setopt(curl, option, value);
}

}  // namespace

CURLcode set_safety_options(const curl_api &api, CURL *curl, long timeout_seconds) noexcept {
    // The braced list is evaluated in full, in order, before the loop starts, so a refusal does
    // not keep later options from being set.
    for (CURLcode result : {
             api.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L),
             api.easy_setopt(curl, CURLOPT_MAXREDIRS, k_max_redirects),
             restrict_redirects(api, curl),
             api.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, timeout_seconds),
             set_path_from_environment(api, curl, CURLOPT_CAINFO, k_cert_file_variable),
             set_path_from_environment(api, curl, CURLOPT_CAPATH, k_cert_dir_variable),
         })
        if (result != CURLE_OK) return result;
    return CURLE_OK;
}

}  // namespace kavel
