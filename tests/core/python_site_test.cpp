#include "core/python_site.h"

#include <gtest/gtest.h>

#include <string>

#include "core/curl_api.h"
#include "core/download.h"
#include "support/env_guard.h"
#include "support/file_tree.h"
#include "support/http_server.h"
#include "support/storage_fixture.h"
#include "support/temp_dir.h"

namespace {

const std::string k_official = "https://" KAVEL_PYTHON_HOST;

std::string archive_url(const char *version, std::size_t size = 256) {
    std::string out(size, 'x');
    kavel::format_archive_url(out.data(), size, version);
    return out.c_str();
}

// Each test sets KAVEL_PYTHON_MIRROR, and leaves it as it found it.
class python_site : public ::testing::Test {
   protected:
    kavel::test::env_guard environment;
};

TEST_F(python_site, unset_or_empty_mirror_leaves_the_official_site) {
    for (const char *value : {static_cast<const char *>(nullptr), ""}) {
        SCOPED_TRACE(value ? "empty" : "unset");
        if (value)
            environment.set("KAVEL_PYTHON_MIRROR", value);
        else
            environment.unset("KAVEL_PYTHON_MIRROR");
        EXPECT_EQ(kavel::python_site_origin(), k_official);
        EXPECT_EQ(kavel::release_index_url(),
                  k_official + "/api/v2/downloads/release/?format=json");
        EXPECT_EQ(archive_url("3.12.6"),
                  k_official + "/ftp/python/3.12.6/python-3.12.6-embed-amd64.zip");
    }
}

TEST_F(python_site, mirror_origin_replaces_scheme_and_host_everywhere) {
    struct mirror_case {
        const char *value;
        const char *origin;
    };
    constexpr mirror_case k_cases[] = {
        {"https://mirror.example.org", "https://mirror.example.org"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"https://mirror.example.org/", "https://mirror.example.org"},
        {"https://mirror.example.org/python//", "https://mirror.example.org/python"},
        {"https://mirror.example.org:443/a/b-c_d.e~f/%7Euser",
         "https://mirror.example.org:443/a/b-c_d.e~f/%7Euser"},
        {"HTTPS://Mirror.Example.ORG", "HTTPS://Mirror.Example.ORG"},
        {"http://[::1]:8080/py", "http://[::1]:8080/py"},
        {"http://[::1]", "http://[::1]"},
        {"http://build_cache.internal:65535", "http://build_cache.internal:65535"},
    };
    for (const auto &c : k_cases) {
        SCOPED_TRACE(c.value);
        environment.set("KAVEL_PYTHON_MIRROR", c.value);
        const std::string origin = c.origin;
        EXPECT_EQ(kavel::python_site_origin(), origin);
        EXPECT_EQ(kavel::release_index_url(), origin + "/api/v2/downloads/release/?format=json");
        EXPECT_EQ(archive_url("3.13.0"),
                  origin + "/ftp/python/3.13.0/python-3.13.0-embed-amd64.zip");
    }
}

// A mirror that was set but cannot be used must not send the request to the
// official site (or anywhere else) instead.
TEST_F(python_site, invalid_mirror_leaves_addresses_without_a_host) {
    constexpr const char *k_invalid[] = {
        "mirror.example.org",            // no scheme
        "ftp://mirror.example.org",      // another scheme
        "file:///srv/python",            // no host
        "https://",                      // no host
        "https://:8080",                 // no host
        "https://mirror.example.org:",   // empty port
        "https://mirror.example.org:0",  // port out of range
        "https://mirror.example.org:65536",
        "https://mirror.example.org:80a",
        "https://user:secret@mirror.example.org",
        "https://mirror.example.org/python?x=1",
        "https://mirror.example.org/#top",
        "https://mirror example.org",
        " https://mirror.example.org",
        "https://mirror.example.org/a b",
        "https://mirror.example.org/%zz",
        "https://[::1",
        "https://mirror.example.org\n",
    };
    for (const char *value : k_invalid) {
        SCOPED_TRACE(value);
        environment.set("KAVEL_PYTHON_MIRROR", value);
        EXPECT_EQ(kavel::python_site_origin(), "");
        EXPECT_EQ(kavel::release_index_url(), "/api/v2/downloads/release/?format=json");
        EXPECT_EQ(archive_url("3.12.6"), "/ftp/python/3.12.6/python-3.12.6-embed-amd64.zip");
    }
}

TEST_F(python_site, transfers_through_an_invalid_mirror_fail) {
    kavel::test::http_server server;
    server.serve("/api/v2/downloads/release/", "[]");
    environment.set("KAVEL_PYTHON_MIRROR", "ftp://" + server.origin().substr(7));
    const kavel::test::temp_dir dir;
    const std::string out = dir / "index.json";

    EXPECT_EQ(kavel::http_download_to_file(kavel::release_index_url().c_str(), out.c_str(), nullptr,
                                           nullptr),
              -1);
    EXPECT_LAST_ERROR("curl failed: %s", kavel::curl_api_get()->easy_strerror(CURLE_URL_MALFORMAT));
    EXPECT_FALSE(kavel::test::exists(out));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(python_site, archive_url_is_cut_to_its_buffer) {
    environment.set("KAVEL_PYTHON_MIRROR", "http://127.0.0.1:8080/a/long/prefix");
    const std::string version(100, '9');
    const std::string whole = "http://127.0.0.1:8080/a/long/prefix/ftp/python/" + version +
                              "/python-" + version + "-embed-amd64.zip";
    EXPECT_EQ(archive_url(version.c_str(), 256), whole.substr(0, 255));
    EXPECT_EQ(archive_url(version.c_str(), 1), "");
}

}  // namespace
