// The options every transfer is made with: redirects kept to HTTP, time
// limits, and the certificates the environment chooses.
#pragma once

#include "core/curl_api.h"

namespace kavel {

inline constexpr const char *k_timeout_variable = "KAVEL_HTTP_TIMEOUT";
inline constexpr long k_default_timeout_seconds = 30;
// A larger KAVEL_HTTP_TIMEOUT is cut to this: a day without a byte.
inline constexpr long k_max_timeout_seconds = 86400;
inline constexpr const char *k_cert_file_variable = "SSL_CERT_FILE";
inline constexpr const char *k_cert_dir_variable = "SSL_CERT_DIR";

// libcurl 7.88 follows redirects without end; later versions stop at 30.
inline constexpr long k_max_redirects = 30;
inline constexpr const char *k_redirect_protocols = "http,https";

// KAVEL_HTTP_TIMEOUT when it is a positive integer (decimal digits only),
// else k_default_timeout_seconds.
long http_timeout_seconds() noexcept;

// Sets the options a safety property rests on: redirects followed at most
// k_max_redirects times and only to HTTP or HTTPS (CURLOPT_REDIR_PROTOCOLS
// where libcurl predates CURLOPT_REDIR_PROTOCOLS_STR), the connect timeout,
// and CURLOPT_CAINFO / CURLOPT_CAPATH from SSL_CERT_FILE / SSL_CERT_DIR when
// set and not empty. Returns the first refusal, CURLE_OK when all are set;
// a transfer must not start after a refusal.
CURLcode set_safety_options(const curl_api &api, CURL *curl, long timeout_seconds) noexcept;

}  // namespace kavel
