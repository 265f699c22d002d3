// One HTTP GET streamed into a file, with progress reports.
#pragma once

#include <cstdint>
#include <ctime>

#include "kavel.h"

namespace kavel {

struct curl_api;

inline constexpr const char *k_user_agent = "quendrel-kavel/1.0";
// libcurl 7.88 follows redirects without end; later versions stop at 30.
inline constexpr long k_max_redirects = 30;
inline constexpr const char *k_redirect_protocols = "http,https";

// Handed to libcurl as the data of its transfer-info hook; lives on the
// caller's stack for one transfer.
struct DownloadProgress {
    ProgressCallback callback;
    void *user_data;
    struct timespec start;
};

// libcurl's transfer-info function: reports percent and average MiB/s while
// the total is known. Always returns 0, so the transfer goes on.
int curl_xfer_cb(void *data, std::int64_t dltotal, std::int64_t dlnow, std::int64_t ultotal,
                 std::int64_t ulnow) noexcept;

// 0 when path holds the complete body of a response with status 200;
// otherwise -1 with the reason in the last error and no file left at path.
// The body goes to a temporary file beside path ("<path>.part-...") that is
// renamed onto path only after a complete 200 response, so an interrupted
// transfer never leaves a truncated file at path. callback may be null; it
// runs on this thread, inside the transfer, with user_data unchanged.
int http_download_to_file(const char *url, const char *path, ProgressCallback callback,
                          void *user_data) noexcept;

// The same transfer through the given libcurl functions; a null api fails as
// a libcurl that cannot be loaded does ("curl_easy_init failed").
int http_download_with(const curl_api *api, const char *url, const char *path,
                       ProgressCallback callback, void *user_data) noexcept;

}  // namespace kavel
