// One HTTP GET streamed into a file, with progress reports.
#pragma once

#include <ctime>
#include <cstdint>

#include "kavel.h"

namespace kavel {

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
int http_download_to_file(const char *url, const char *path, ProgressCallback callback,
                          void *user_data) noexcept;

}  // namespace kavel
