#include "download.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <type_traits>

#include "curl_api.h"
#include "replacement_file.h"
#include "state.h"

namespace kavel {

static_assert(std::is_same_v<curl_off_t, std::int64_t>, "curl_xfer_cb takes libcurl's counts");

namespace {

constexpr long k_status_ok = 200;
// libcurl's 16 KiB default costs a poll and a receive per 16 KiB; larger
// reads and writes keep a fast transfer from being bound by system calls.
constexpr long k_receive_buffer_size = 512 * 1024;
constexpr std::size_t k_write_buffer_size = 512 * 1024;
constexpr int k_bytes_per_mib_exponent = -20;  // a count times 2^-20 is MiB

double seconds_since(const timespec &start) noexcept {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9 +
           static_cast<double>(now.tv_sec - start.tv_sec);
}

// The transfer proper, once the handle exists; the output path is left as it
// was until a complete 200 response is renamed onto it.
int download_with_handle(const curl_api &api, CURL *curl, const char *url, const char *path,
                         ProgressCallback callback, void *user_data) {
    // Declared before the file, so it outlives the stream that writes from it.
    const auto write_buffer = std::make_unique_for_overwrite<char[]>(k_write_buffer_size);
    // Not synced: waiting for a large body to reach the disk takes longer
    // than a fast transfer itself. The rename still keeps an interrupted
    // transfer from ever showing at path; a body torn by a power cut is
    // refused when unpacked.
    replacement_file output{std::string(path), durability::flushed};
    if (!output.open()) {
        set_error("fopen failed for %s", path);
        return -1;
    }
    std::setvbuf(output.stream(), write_buffer.get(), _IOFBF, k_write_buffer_size);

    DownloadProgress progress{callback, user_data, {}};
    clock_gettime(CLOCK_MONOTONIC, &progress.start);

    api.easy_setopt(curl, CURLOPT_URL, url);
    api.easy_setopt(curl, CURLOPT_WRITEDATA, output.stream());  // libcurl's own fwrite writer
    api.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    api.easy_setopt(curl, CURLOPT_MAXREDIRS, k_max_redirects);
    // A redirect may not leave HTTP: libcurl's default would also follow one to FTP.
    api.easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, k_redirect_protocols);
    api.easy_setopt(curl, CURLOPT_USERAGENT, k_user_agent);
    api.easy_setopt(curl, CURLOPT_BUFFERSIZE, k_receive_buffer_size);
    if (callback) {
        api.easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &curl_xfer_cb);
        api.easy_setopt(curl, CURLOPT_XFERINFODATA, &progress);
        api.easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }

    const CURLcode result = api.easy_perform(curl);
    const bool written = output.close();
    if (result != CURLE_OK) {
        set_error("curl failed: %s", api.easy_strerror(result));
        output.discard();
        ::unlink(path);
        return -1;
    }

    long status = 0;
    api.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status != k_status_ok) {
        set_error("HTTP response code: %ld", status);
        output.discard();
        ::unlink(path);
        return -1;
    }
    // A body that could not be flushed to disk is the same failure as one
    // that libcurl could not write.
    if (!written) {
        set_error("curl failed: %s", api.easy_strerror(CURLE_WRITE_ERROR));
        output.discard();
        ::unlink(path);
        return -1;
    }
    // Renaming fails where opening the path for writing would have (a
    // directory in the way), so it reports as that.
    if (!output.commit()) {
        set_error("fopen failed for %s", path);
        ::unlink(path);
        return -1;
    }
    return 0;
}

}  // namespace

int curl_xfer_cb(void *data, std::int64_t dltotal, std::int64_t dlnow, std::int64_t /*ultotal*/,
                 std::int64_t /*ulnow*/) noexcept {
    const auto *progress = static_cast<const DownloadProgress *>(data);
    if (!progress || !progress->callback || dltotal <= 0) return 0;
    const double percent = static_cast<double>(dlnow) / static_cast<double>(dltotal) * 100.0;
    const double elapsed = seconds_since(progress->start);
    const double speed =
        elapsed > 0 ? std::ldexp(static_cast<double>(dlnow), k_bytes_per_mib_exponent) / elapsed
                    : 0.0;
    progress->callback(progress->user_data, percent, speed);
    return 0;
}

int http_download_with(const curl_api *api, const char *url, const char *path,
                       ProgressCallback callback, void *user_data) noexcept {
    const curl_handle curl = curl_easy_handle(api);
    if (!curl) {
        set_error("curl_easy_init failed");
        return -1;
    }
    try {
        return download_with_handle(*api, curl.get(), url, path, callback, user_data);
    } catch (...) {  // no memory for the temporary file's name
        set_error("fopen failed for %s", path);
        return -1;
    }
}

int http_download_to_file(const char *url, const char *path, ProgressCallback callback,
                          void *user_data) noexcept {
    return http_download_with(curl_api_get(), url, path, callback, user_data);
}

}  // namespace kavel
