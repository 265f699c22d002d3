// libcurl, loaded at the first transfer and not before, and a download
// without it.
#include "core/curl_api.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/download.h"
#include "support/file_tree.h"
#include "support/http_server.h"
#include "support/storage_fixture.h"
#include "support/temp_dir.h"

using kavel::test::entries_of;
using kavel::test::http_server;
using kavel::test::read_file;
using kavel::test::temp_dir;
using kavel::test::write_file;

namespace {

// A missing library and a library that gives no handle must look the same to the caller: -1, one
// error text, the old output intact, no temporary file beside it and no request sent.
TEST(download_without_libcurl, fails_before_touching_the_output) {
    const temp_dir dir;
    const std::string out = dir / "out.bin";
    write_file(out, "held before");
    http_server server;
    server.serve("/body", "the body");

    // A copy of the table, so replacing easy_init here leaves the real one in place for other
    // tests.
    kavel::curl_api no_handles = *kavel::curl_api_get();
    no_handles.easy_init = []() -> CURL * { return nullptr; };
    // The casts give both elements one type, without which the braced list could not be deduced.
    for (const kavel::curl_api *api : {static_cast<const kavel::curl_api *>(nullptr),
                                       static_cast<const kavel::curl_api *>(&no_handles)}) {
        SCOPED_TRACE(api ? "libcurl gives no handle" : "libcurl not loaded");
        EXPECT_EQ(kavel::http_download_with(api, server.url("/body").c_str(), out.c_str(), nullptr,
                                            nullptr),
                  -1);
        EXPECT_LAST_ERROR("curl_easy_init failed");
        EXPECT_EQ(read_file(out), "held before");
        EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"out.bin"});
    }
    EXPECT_TRUE(server.requests().empty());
}

// Looks through the kernel's list of files mapped into this process. The slash ties the match to
// the start of a path component, as in "/libcurl.so.4".
bool libcurl_is_mapped() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("/libcurl") != std::string::npos) return true;
    return false;
}

TEST(curl_api, libcurl_is_loaded_by_the_first_transfer_only) {
    // The first load can be seen only in a process where it has not happened yet, so the test
    // skips when another got there before it.
    if (libcurl_is_mapped()) GTEST_SKIP() << "an earlier test in this process made a transfer";
    const temp_dir dir;
    http_server server;
    server.serve("/body", "the body");
    // The server is already running, so a mapping found after the download comes from the download
    // and not from the test's own setup.
    EXPECT_FALSE(libcurl_is_mapped());

    ASSERT_EQ(kavel::http_download_to_file(server.url("/body").c_str(), (dir / "out").c_str(),
                                           nullptr, nullptr),
              0)
        << kavel_last_error();
    EXPECT_TRUE(libcurl_is_mapped());
}

TEST(curl_api, load_refuses_a_library_without_the_easy_interface) {
    EXPECT_FALSE(kavel::curl_api_load("libkavel-no-such-library.so.0"));
    // This library exists and opens, but has none of the curl functions, so the refusal must come
    // from the symbol lookup and not from opening the file.
    EXPECT_FALSE(kavel::curl_api_load("libc.so.6"));
    const auto api = kavel::curl_api_load(kavel::k_curl_library);
    ASSERT_TRUE(api);
    // Calling through the table shows that its pointers lead to the real functions.
    EXPECT_STREQ(api->easy_strerror(CURLE_OK), "No error");
}

}  // namespace
