#include "core/download.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

#include "core/curl_api.h"
#include "core/export_guard.h"
#include "core/fs.h"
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
    int write_errno = 0;  // why the file took less than it was given
};

// A count other than size * count fails the transfer with CURLE_WRITE_ERROR.
std::size_t write_body(char *data, std::size_t size, std::size_t count, void *context) noexcept {
    auto *sink = static_cast<body_sink *>(context);
    const std::size_t bytes = size * count;
    if (bytes > sink->limit - sink->received) return 0;
    if (sink->file) {
        const std::size_t written = std::fwrite(data, 1, bytes, sink->file);
        if (written != bytes) sink->write_errno = errno;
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

// The bytes the transfer's sockets have received in all, headers and TLS
// records included; 0 for what cannot be told (no socket, not TCP).
std::uint64_t socket_bytes_received(const DownloadProgress &progress) noexcept {
    std::uint64_t bytes = 0;
    if (!progress.open_sockets) return bytes;
    for (const int socket : progress.open_sockets->sockets) {
        if (socket < 0) continue;
        tcp_info info{};
        socklen_t length = sizeof info;
        constexpr std::size_t k_needed =
            offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received;
        if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 && length >= k_needed)
            bytes += info.tcpi_bytes_received;
    }
    return bytes;
}

// libcurl's hooks for each socket it opens and closes: the handle's table
// keeps count of them, for as long as they are open.
int note_socket(void *data, curl_socket_t socket, curlsocktype /*purpose*/) noexcept {
    auto *table = static_cast<socket_table *>(data);
    for (int &slot : table->sockets)
        if (slot < 0) {
            slot = socket;
            break;
        }
    return CURL_SOCKOPT_OK;
}

int close_socket(void *data, curl_socket_t socket) noexcept {
    auto *table = static_cast<socket_table *>(data);
    for (int &slot : table->sockets)
        if (slot == socket) slot = -1;
    return ::close(socket);
}

// Records why a transfer failed: libcurl's text in the message, and as the
// cause the system's reason where the body could not be written.
void set_transfer_error(const curl_api &api, CURLcode result, const DownloadProgress &progress,
                        const body_sink &sink) {
    // The watchdog stops the transfer through the hook; it reports as
    // libcurl's own time limits do.
    const char *reason = api.easy_strerror(progress.stalled ? CURLE_OPERATION_TIMEDOUT : result);
    if (progress.cancelled) {
        set_error(error_category::cancelled, "curl failed: %s", reason);
    } else if (result == CURLE_WRITE_ERROR && sink.write_errno != 0) {
        set_error(error_category::file_system, "curl failed: %s", reason);
        set_error_cause_from_errno(sink.write_errno);
        return;
    } else {
        set_error(error_category::network, "curl failed: %s", reason);
    }
    set_error_cause(reason);
}

// Sets every option of one GET into sink and performs it. true after a
// complete response with status 200; false with the last error set.
// sockets is the handle's table, which outlives it.
bool perform_get(const curl_api &api, CURL *curl, socket_table &sockets, const char *url,
                 body_sink &sink, const progress_reporter &reporter) {
    DownloadProgress progress{reporter, {}};
    progress.open_sockets = &sockets;
    progress.stall_seconds = http_timeout_seconds();
    clock_gettime(CLOCK_MONOTONIC, &progress.start);
    progress.last_byte = progress.start;

    CURLcode setup = set_safety_options(api, curl, progress.stall_seconds);
    // The hook is always on: it is also the stall watchdog and where a
    // cancel is seen. libcurl's own progress meter stays off, since the hook
    // replaces it.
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
    // Without these the watchdog counts the bytes of the body alone.
    api.easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, &note_socket);
    api.easy_setopt(curl, CURLOPT_SOCKOPTDATA, &sockets);
    api.easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, &close_socket);
    api.easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, &sockets);
    api.easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    if (setup != CURLE_OK) {
        set_error(error_category::network, "curl failed: %s", api.easy_strerror(setup));
        set_error_cause(api.easy_strerror(setup));
        return false;
    }

    const CURLcode result = api.easy_perform(curl);
    if (result != CURLE_OK) {
        set_transfer_error(api, result, progress, sink);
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
int download_with_handle(const curl_api &api, CURL *curl, socket_table &sockets, const char *url,
                         const char *path, const progress_reporter &progress,
                         const body_check *check, std::uint64_t max_bytes) {
    // Declared before the file, so it outlives the stream that writes from it.
    const auto write_buffer = std::make_unique_for_overwrite<char[]>(k_write_buffer_size);
    // Not synced: waiting for a large body to reach the disk takes longer
    // than a fast transfer itself. The rename still keeps an interrupted
    // transfer from ever showing at path; a body torn by a power cut is
    // refused when unpacked.
    replacement_file output{std::string(path), durability::flushed};
    if (!output.open()) {
        const int error = is_directory(path) ? EISDIR : errno;
        set_error(error_category::file_system, "fopen failed for %s", path);
        set_error_cause_from_errno(error);
        return -1;
    }
    std::setvbuf(output.stream(), write_buffer.get(), _IOFBF, k_write_buffer_size);

    sha256_stream hash;
    body_sink sink{output.stream(), &hash, nullptr, max_bytes};
    const bool complete = perform_get(api, curl, sockets, url, sink, progress);
    const bool written = output.close();
    const int close_error = errno;
    if (!complete) {
        output.discard();
        ::unlink(path);
        return -1;
    }
    // A body that could not be flushed to disk is the same failure as one
    // that libcurl could not write.
    if (!written) {
        set_error(error_category::file_system, "curl failed: %s",
                  api.easy_strerror(CURLE_WRITE_ERROR));
        set_error_cause_from_errno(close_error);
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
        const int error = errno;
        set_error(error_category::file_system, "fopen failed for %s", path);
        set_error_cause_from_errno(error);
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
    if (cancel_requested()) {
        progress->cancelled = true;
        return 1;
    }
    if (progress->stall_seconds > 0) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const std::uint64_t socket_bytes = socket_bytes_received(*progress);
        if (dlnow != progress->bytes_seen || socket_bytes != progress->socket_bytes_seen) {
            progress->bytes_seen = dlnow;
            progress->socket_bytes_seen = socket_bytes;
            progress->last_byte = now;
        } else if (seconds_between(progress->last_byte, now) >=
                   static_cast<double>(progress->stall_seconds)) {
            progress->stalled = true;
            return 1;
        }
    }
    if (!progress->reporter.listens()) return 0;
    const double elapsed = seconds_since(progress->start);
    const double speed =
        elapsed > 0 ? std::ldexp(static_cast<double>(dlnow), k_bytes_per_mib_exponent) / elapsed
                    : 0.0;
    if (!progress->reporter.report(KAVEL_PHASE_DOWNLOAD, static_cast<std::uint64_t>(dlnow),
                                   dltotal > 0 ? static_cast<std::uint64_t>(dltotal) : 0, speed)) {
        progress->cancelled = true;
        return 1;
    }
    return 0;
}

int http_download_with(const curl_api *api, const char *url, const char *path,
                       const progress_reporter &progress, const body_check *check,
                       std::uint64_t max_bytes) noexcept {
    socket_table sockets;  // before the handle: its cleanup may close a socket
    const curl_handle curl = curl_easy_handle(api);
    if (!curl) {
        set_error(error_category::missing_library, "curl_easy_init failed");
        return -1;
    }
    // No memory for the temporary file's name, or a check that ran out.
    return guarded(-1, [&] {
        return download_with_handle(*api, curl.get(), sockets, url, path, progress, check,
                                    max_bytes);
    });
}

int http_download_with(const curl_api *api, const char *url, const char *path,
                       ProgressCallback callback, void *user_data, const body_check *check,
                       std::uint64_t max_bytes) noexcept {
    return http_download_with(api, url, path, progress_reporter(callback, user_data), check,
                              max_bytes);
}

int http_download_to_file(const char *url, const char *path, const progress_reporter &progress,
                          const body_check *check, std::uint64_t max_bytes) noexcept {
    return http_download_with(curl_api_get(), url, path, progress, check, max_bytes);
}

int http_download_to_file(const char *url, const char *path, ProgressCallback callback,
                          void *user_data, const body_check *check,
                          std::uint64_t max_bytes) noexcept {
    return http_download_with(curl_api_get(), url, path, progress_reporter(callback, user_data),
                              check, max_bytes);
}

int http_get_text(const char *url, std::size_t max_bytes, std::string &body) noexcept {
    const curl_api *api = curl_api_get();
    socket_table sockets;  // before the handle: its cleanup may close a socket
    const curl_handle curl = curl_easy_handle(api);
    if (!curl) {
        set_error(error_category::missing_library, "curl_easy_init failed");
        return -1;
    }
    body.clear();
    body_sink sink{nullptr, nullptr, &body, max_bytes};
    try {
        return perform_get(*api, curl.get(), sockets, url, sink, progress_reporter()) ? 0 : -1;
    } catch (...) {
        set_error(error_category::network, "curl failed: %s",
                  api->easy_strerror(CURLE_OUT_OF_MEMORY));
        return -1;
    }
}

}  // namespace kavel
