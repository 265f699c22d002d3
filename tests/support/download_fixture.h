// Ground for the download tests: an output path in a temporary directory, a
// server on 127.0.0.1, bodies whose every byte shows a cut or a change, and
// a record of the progress reports a host would get. Header only: it calls
// the library's internal download, which only the library's own test binary
// links.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/curl_api.h"
#include "core/download.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace kavel::test {

// Bytes of every value, so a body that is cut or altered shows.
inline std::string patterned_body(std::size_t size) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 31 + i / 251) % 256);
    return body;
}

// libcurl's text for code, as a failed transfer reports it.
inline std::string curl_text(CURLcode code) {
    return curl_api_get()->easy_strerror(code);
}

struct progress_report {
    void *user_data;
    double percent;
    double speed;
};

// The reports of record_progress, a host's ProgressCallback, in order.
inline std::vector<progress_report> g_reports;

inline void record_progress(void *user_data, double percent, double speed) {
    g_reports.push_back({user_data, percent, speed});
}

class download_fixture : public ::testing::Test {
   protected:
    void SetUp() override { g_reports.clear(); }

    int fetch(const std::string &path, ProgressCallback callback = nullptr,
              void *user_data = nullptr) {
        return http_download_to_file(server.url(path).c_str(), out.c_str(), callback, user_data);
    }

    temp_dir dir;
    const std::string out = dir / "out.bin";
    http_server server;
};

}  // namespace kavel::test
