// One HTTP GET streamed into a file (or a bounded text), with progress
// reports, time limits and the body's SHA-256.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "core/progress.h"
#include "core/sha256.h"
#include "kavel.h"

namespace kavel {

struct curl_api;

inline constexpr const char *k_user_agent = "quendrel-kavel/1.0";

// Handed to libcurl as the data of its transfer-info hook; lives on the
// caller's stack for one transfer.
// The sockets libcurl has open for a handle; -1 marks a free slot. It must
// outlive the handle: libcurl may close a connection as late as the
// handle's cleanup, through the function the connection was opened with.
struct socket_table {
    int sockets[4] = {-1, -1, -1, -1};  // happy eyeballs opens two, a proxy changes nothing
};

struct DownloadProgress {
    progress_reporter reporter;
    struct timespec start;
    // The stall watchdog: the transfer is stopped once no byte has arrived
    // for stall_seconds (0: never). A byte of the body counts, and so does
    // any byte the sockets libcurl opened for it received (headers, TLS
    // records); -1 marks a free slot.
    long stall_seconds = 0;
    std::int64_t bytes_seen = 0;
    std::uint64_t socket_bytes_seen = 0;
    struct timespec last_byte = {};
    socket_table *open_sockets = nullptr;
    bool stalled = false;
    bool cancelled = false;  // stopped because a cancel was asked for
};

// libcurl's transfer-info function: reports the bytes received (as the
// reporter passes them on), and stops the transfer (returns 1) when a
// cancel was asked for or it stalled; otherwise returns 0, so the transfer
// goes on.
int curl_xfer_cb(void *data, std::int64_t dltotal, std::int64_t dlnow, std::int64_t ultotal,
                 std::int64_t ulnow) noexcept;

// Decides, after a complete 200 response and before the body is renamed
// onto the output path, whether it is kept; given the body's SHA-256. When
// it returns false the body is dropped, and the check has set the last error
// (or found a cancel asked for, which its caller reports).
using body_check = std::function<bool(const sha256_digest &digest)>;

// No bound on the size of a body written to a file.
inline constexpr std::uint64_t k_unbounded_body = ~std::uint64_t{0};

// 0 when path holds the complete body of a response with status 200;
// otherwise -1 with the reason in the last error and no file left at path.
// The body goes to a temporary file beside path ("<path>.part-...") that is
// renamed onto path only after a complete 200 response (and check, when
// given), so an interrupted transfer never leaves a truncated file at path;
// temporary files there that no process holds are removed first.
// A directory at path fails the call before any request. The reports go to
// progress on this thread, inside the transfer. No byte for
// KAVEL_HTTP_TIMEOUT seconds fails the transfer, and so does a body longer
// than max_bytes, at once, as a write error. A cancel stops it within a
// second, even while nothing arrives (category cancelled).
int http_download_to_file(const char *url, const char *path, const progress_reporter &progress,
                          const body_check *check = nullptr,
                          std::uint64_t max_bytes = k_unbounded_body) noexcept;
// The same with kavel_install's callback (may be null) and its user_data.
int http_download_to_file(const char *url, const char *path, ProgressCallback callback,
                          void *user_data, const body_check *check = nullptr,
                          std::uint64_t max_bytes = k_unbounded_body) noexcept;

// The same transfers through the given libcurl functions; a null api fails
// as a libcurl that cannot be loaded does ("curl_easy_init failed").
int http_download_with(const curl_api *api, const char *url, const char *path,
                       const progress_reporter &progress, const body_check *check = nullptr,
                       std::uint64_t max_bytes = k_unbounded_body) noexcept;
int http_download_with(const curl_api *api, const char *url, const char *path,
                       ProgressCallback callback, void *user_data,
                       const body_check *check = nullptr,
                       std::uint64_t max_bytes = k_unbounded_body) noexcept;

// A GET whose body of at most max_bytes goes into body, with the options,
// messages and limits of http_download_to_file; 0 or -1 with the last error
// set (a longer body fails as a write error). After a failure body holds
// what arrived, so that a caller can tell whether a server answered.
int http_get_text(const char *url, std::size_t max_bytes, std::string &body) noexcept;

}  // namespace kavel
