#include "core/download.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <type_traits>

#include "core/curl_api.h"
#include "core/replacement_file.h"
#include "core/state.h"
#include "core/transfer_options.h"

namespace kavel {

static_assert(std::is_same_v<curl_off_t, std::int64_t>, "curl_xfer_cb takes libcurl's counts");

namespace {

constexpr long k_status_ok = 200;
// libcurl's 16 KiB default costs a poll and a receive per 16 KiB; larger
// reads and writes keep a fast transfer from being bound by system calls.
constexpr long k_receive_buffer_size = 512 * 1024;
constexpr std::size_t k_write_buffer_size = 512 * 1024;
constexpr int k_bytes_per_mib_exponent = -20;  // a count times 2^-20 is MiB

double seconds_between(const timespec &start, const timespec &end) noexcept {
    return static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9 +
           static_cast<double>(end.tv_sec - start.tv_sec);
}

double seconds_since(const timespec &start) noexcept {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return seconds_between(start, now);
}

// Where libcurl's write function puts the body, at most limit bytes of it:
// a file, hashed as it is written, or a text.
struct body_sink {
    std::FILE *file = nullptr;
    sha256_stream *hash = nullptr;
    std::string *text = nullptr;
    std::uint64_t limit = k_unbounded_body;
    std::uint64_t received = 0;
};

// A count other than size * count fails the transfer with CURLE_WRITE_ERROR.
std::size_t write_body(char *data, std::size_t size, std::size_t count, void *context) noexcept {
    auto *sink = static_cast<body_sink *>(context);
    const std::size_t bytes = size * count;
    if (bytes > sink->limit - sink->received) return 0;
    if (sink->file) {
        const std::size_t written = std::fwrite(data, 1, bytes, sink->file);
        sink->hash->update(data, written);
        sink->received += written;
        return written;
    }
    try {
        sink->text->append(data, bytes);
    } catch (...) {
        return 0;
    }
    sink->received += bytes;
    return bytes;
}

// Sets every option of one GET into sink and performs it. true after a
// complete response with status 200; false with the last error set.
bool perform_get(const curl_api &api, CURL *curl, const char *url, body_sink &sink,
                 ProgressCallback callback, void *user_data) {
    DownloadProgress progress{callback, user_data, {}};
    progress.stall_seconds = http_timeout_seconds();
    clock_gettime(CLOCK_MONOTONIC, &progress.start);
    progress.last_byte = progress.start;

    CURLcode setup = set_safety_options(api, curl, progress.stall_seconds);
    // The hook is always on: it is also the stall watchdog. libcurl's own
    // progress meter stays off, since the hook replaces it.
    for (CURLcode result : {
             api.easy_setopt(curl, CURLOPT_URL, url),
             api.easy_setopt(curl, CURLOPT_WRITEFUNCTION, &write_body),
             api.easy_setopt(curl, CURLOPT_WRITEDATA, &sink),
             api.easy_setopt(curl, CURLOPT_USERAGENT, k_user_agent),
             api.easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &curl_xfer_cb),
             api.easy_setopt(curl, CURLOPT_XFERINFODATA, &progress),
             api.easy_setopt(curl, CURLOPT_NOPROGRESS, 0L),
         })
        if (setup == CURLE_OK) setup = result;
    // Only speed rests on this one; libcurl's default buffer works as well.
    api.easy_setopt(curl, CURLOPT_BUFFERSIZE, k_receive_buffer_size);
    if (setup != CURLE_OK) {
        set_error(error_category::network, "curl failed: %s", api.easy_strerror(setup));
        set_error_cause(api.easy_strerror(setup));
        return false;
    }

    const CURLcode result = api.easy_perform(curl);
    if (result != CURLE_OK) {
        // The watchdog stops the transfer through the hook; it reports as
        // libcurl's own time limits do.
        const char *reason =
            api.easy_strerror(progress.stalled ? CURLE_OPERATION_TIMEDOUT : result);
        set_error(error_category::network, "curl failed: %s", reason);
        set_error_cause(reason);
        return false;
    }
    long status = 0;
    api.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status != k_status_ok) {
        set_error(error_category::http_status, "HTTP response code: %ld", status);
        return false;
    }
    return true;
}

// The transfer proper, once the handle exists. Only a complete 200 response
// that passes the check is renamed onto the output path; every failure after
// the temporary file is open also removes what stood at the path before, so
// no file is left there.
int download_with_handle(const curl_api &api, CURL *curl, const char *url, const char *path,
                         ProgressCallback callback, void *user_data, const body_check *check,
                         std::uint64_t max_bytes) {
    // Declared before the file, so it outlives the stream that writes from it.
    const auto write_buffer = std::make_unique_for_overwrite<char[]>(k_write_buffer_size);
    // Not synced: waiting for a large body to reach the disk takes longer
    // than a fast transfer itself. The rename still keeps an interrupted
    // transfer from ever showing at path; a body torn by a power cut is
    // refused when unpacked.
    replacement_file output{std::string(path), durability::flushed};
    if (!output.open()) {
        set_error(error_category::file_system, "fopen failed for %s", path);
        return -1;
    }
    std::setvbuf(output.stream(), write_buffer.get(), _IOFBF, k_write_buffer_size);

    sha256_stream hash;
    body_sink sink{output.stream(), &hash, nullptr, max_bytes};
    const bool complete = perform_get(api, curl, url, sink, callback, user_data);
    const bool written = output.close();
    if (!complete) {
        output.discard();
        ::unlink(path);
        return -1;
    }
    // A body that could not be flushed to disk is the same failure as one
    // that libcurl could not write.
    if (!written) {
        set_error(error_category::network, "curl failed: %s", api.easy_strerror(CURLE_WRITE_ERROR));
        output.discard();
        ::unlink(path);
        return -1;
    }
    if (check && !(*check)(hash.finish())) {
        output.discard();
        ::unlink(path);
        return -1;
    }
    // Renaming fails where opening the path for writing would have (a
    // directory in the way), so it reports as that.
    if (!output.commit()) {
        set_error(error_category::file_system, "fopen failed for %s", path);
        ::unlink(path);
        return -1;
    }
    return 0;
}

}  // namespace

int curl_xfer_cb(void *data, std::int64_t dltotal, std::int64_t dlnow, std::int64_t /*ultotal*/,
                 std::int64_t /*ulnow*/) noexcept {
    auto *progress = static_cast<DownloadProgress *>(data);
    if (!progress) return 0;
    if (progress->stall_seconds > 0) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (dlnow != progress->bytes_seen) {
            progress->bytes_seen = dlnow;
            progress->last_byte = now;
        } else if (seconds_between(progress->last_byte, now) >=
                   static_cast<double>(progress->stall_seconds)) {
            progress->stalled = true;
            return 1;
        }
    }
    if (!progress->callback || dltotal <= 0) return 0;
    const double percent = static_cast<double>(dlnow) / static_cast<double>(dltotal) * 100.0;
    const double elapsed = seconds_since(progress->start);
    const double speed =
        elapsed > 0 ? std::ldexp(static_cast<double>(dlnow), k_bytes_per_mib_exponent) / elapsed
                    : 0.0;
    progress->callback(progress->user_data, percent, speed);
    return 0;
}

int http_download_with(const curl_api *api, const char *url, const char *path,
                       ProgressCallback callback, void *user_data, const body_check *check,
                       std::uint64_t max_bytes) noexcept {
    const curl_handle curl = curl_easy_handle(api);
    if (!curl) {
        set_error(error_category::missing_library, "curl_easy_init failed");
        return -1;
    }
    try {
        return download_with_handle(*api, curl.get(), url, path, callback, user_data, check,
                                    max_bytes);
    } catch (...) {  // no memory for the temporary file's name
        set_error(error_category::file_system, "fopen failed for %s", path);
        return -1;
    }
}

int http_download_to_file(const char *url, const char *path, ProgressCallback callback,
                          void *user_data, const body_check *check,
                          std::uint64_t max_bytes) noexcept {
    return http_download_with(curl_api_get(), url, path, callback, user_data, check, max_bytes);
}

int http_get_text(const char *url, std::size_t max_bytes, std::string &body) noexcept {
    const curl_api *api = curl_api_get();
    const curl_handle curl = curl_easy_handle(api);
    if (!curl) {
        set_error(error_category::missing_library, "curl_easy_init failed");
        return -1;
    }
    body.clear();
    body_sink sink{nullptr, nullptr, &body, max_bytes};
    try {
        return perform_get(*api, curl.get(), url, sink, nullptr, nullptr) ? 0 : -1;
    } catch (...) {
        set_error(error_category::network, "curl failed: %s",
                  api->easy_strerror(CURLE_OUT_OF_MEMORY));
        return -1;
    }
}

}  // namespace kavel
