// Ground for the tests of the release list: a storage root, a release index
// served from 127.0.0.1 as the Python mirror, and the records the library
// makes of it, spelled out as a host reads them.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/release_cache.h"
#include "core/python_site.h"
#include "support/file_tree.h"
#include "support/http_server.h"
#include "support/storage_fixture.h"

namespace kavel::test {

// The path at which the server answers the release index (a handler
// matches the path without the query).
inline constexpr const char *k_index_path = "/api/v2/downloads/release/";

// The built-in table, as the library lists it.
struct built_in_release {
    const char *version;
    const char *date;
    bool lts;
};
inline constexpr built_in_release k_built_in_releases[] = {
    {"3.13.0", "2024-10-07", true},  {"3.12.6", "2024-09-07", true},
    {"3.12.5", "2024-08-06", true},  {"3.12.4", "2024-06-06", true},
    {"3.12.3", "2024-04-09", true},  {"3.12.2", "2024-02-06", true},
    {"3.12.1", "2023-12-07", true},  {"3.12.0", "2023-10-02", true},
    {"3.11.10", "2024-09-07", true}, {"3.11.9", "2024-04-02", true},
    {"3.11.8", "2024-02-06", true},  {"3.11.7", "2023-12-04", true},
    {"3.11.6", "2023-10-02", true},  {"3.11.5", "2023-08-24", true},
    {"3.10.15", "2024-09-07", true}, {"3.10.14", "2024-03-19", true},
    {"3.10.13", "2023-08-24", true}, {"3.10.12", "2023-06-06", true},
    {"3.10.11", "2023-04-05", true}, {"3.9.20", "2024-09-06", false},
    {"3.9.19", "2024-03-19", false}, {"3.8.20", "2024-09-06", false},
};

// "[" + the records, comma-separated, + "]".
inline std::string join_list(const std::vector<std::string> &records) {
    std::string text = "[";
    for (std::size_t i = 0; i < records.size(); ++i) text += (i ? "," : "") + records[i];
    return text + "]";
}

// The modification time of the entry at path (a failed expectation when
// there is none).
inline std::time_t mtime_of(const std::string &path) {
    struct stat status;
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mtime;
}

class release_list_fixture : public storage_fixture {
   protected:
    void SetUp() override {
        storage_fixture::SetUp();
        server.use_as_python_mirror(environment);
    }

    // The release cache of the origin that KAVEL_PYTHON_MIRROR names now.
    std::string cache() const { return root() + "/" + release_cache_name(python_site_origin()); }
    // Where earlier versions downloaded the index; nothing writes it now.
    std::string download_file() const { return root() + "/versions_cache.tmp"; }

    void serve_index(std::string body, int status = 200) {
        server.serve(k_index_path, std::move(body), status);
    }
    // The requests the server has had, each checked to be for the release
    // index with the library's User-Agent.
    std::size_t index_requests() const {
        std::size_t count = 0;
        for (const auto &request : server.requests()) {
            EXPECT_EQ(request.target, "/api/v2/downloads/release/?format=json");
            EXPECT_EQ(request.user_agent, "quendrel-kavel/1.0");
            ++count;
        }
        return count;
    }

    // version_text and date_text as they appear inside JSON strings.
    std::string archive_url(const std::string &version_text) const {
        return server.origin() + "/ftp/python/" + version_text + "/python-" + version_text +
               "-embed-amd64.zip";
    }
    std::string record(const std::string &version_text, const std::string &date_text,
                       bool lts) const {
        return R"({"version":")" + version_text + R"(","release_date":")" + date_text +
               R"(","lts":)" + (lts ? "true" : "false") + R"(,"download_url":")" +
               archive_url(version_text) + R"("})";
    }
    std::string built_in_list() const {
        std::vector<std::string> records;
        for (const auto &release : k_built_in_releases)
            records.push_back(record(release.version, release.date, release.lts));
        return join_list(records);
    }

    // The storage root holds nothing but what the library keeps there.
    void expect_no_leftovers() const {
        for (const auto &name : entries_of(root()))
            EXPECT_TRUE(name == "versions" || name == "downloads" || root() + "/" + name == cache())
                << name;
    }

    http_server server;
};

}  // namespace kavel::test
