// The built-in table: what a listing answers while neither the release cache
// nor the release index can, and what kavel_builtin_releases_json gives.
#include "catalogue/default_catalogue.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "catalogue/release_cache.h"
#include "catalogue/release_list_fixture.h"
#include "kavel.h"
#include "support/closed_port.h"
#include "support/env_guard.h"
#include "support/file_tree.h"
#include "support/temp_dir.h"

using kavel::test::exists;
using kavel::test::join_list;
using kavel::test::k_built_in_releases;
using kavel::test::read_file;

namespace {

// Adds nothing to the shared fixture; it only gives these tests their suite name.
class built_in_releases : public kavel::test::release_list_fixture {};

TEST_F(built_in_releases, offline_host_gets_the_built_in_table_then_the_cache) {
    kavel::test::use_closed_port_mirror(environment);
    // The records then name the unreachable origin.
    const std::string origin = std::getenv("KAVEL_PYTHON_MIRROR");
    // The expected text is put together by hand, so the comparisons below also pin key order,
    // spacing and the unquoted "lts" value, which comparing parsed JSON would miss.
    std::vector<std::string> records;
    for (const auto &release : k_built_in_releases) {
        const std::string v = release.version;
        records.push_back(R"({"version":")" + v + R"(","release_date":")" + release.date +
                          R"(","lts":)" + (release.lts ? "true" : "false") +
                          R"(,"download_url":")" + origin + "/ftp/python/" + v + "/python-" + v +
                          R"(-embed-amd64.zip"})");
    }
    const std::string expected = join_list(records);

    EXPECT_EQ(kavel_list_remote_json(), expected);
    // rfind from position 0 can match only at the start, so this checks the prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(std::string(kavel_last_error()).rfind("curl failed: ", 0), 0u) << kavel_last_error();
    EXPECT_EQ(read_file(cache()), expected);
    // The expected list comes from the test's own table, so a fixed count also catches an entry
    // dropped from both tables at once.
    EXPECT_EQ(nlohmann::json::parse(expected).size(), 22u);

    kavel_init(root().c_str());  // empties the last error; a download would set it again
    EXPECT_EQ(kavel_list_remote_json(), expected);
    // Still empty after the listing, so the same text came from the cache and no download was
    // tried.
    EXPECT_STREQ(kavel_last_error(), "");
    expect_no_leftovers();
}

TEST_F(built_in_releases, built_in_list_is_what_an_offline_listing_returns) {
    // The index answers with an error, yet stays able to count requests, which is what shows that
    // the built-in list asks nothing.
    serve_index("broken", 500);
    const std::string built_in = kavel_builtin_releases_json();
    EXPECT_EQ(built_in, built_in_list());
    // Nothing asked, nothing written.
    EXPECT_EQ(index_requests(), 0u);
    EXPECT_FALSE(exists(cache()));

    EXPECT_EQ(kavel_list_remote_json(), built_in);
    EXPECT_EQ(read_file(cache()), built_in);
    // A list from the release index differs from it.
    serve_index(R"([{"name":"Python 3.12.6","pre_release":false}])");
    // Both results are wrapped in strings so that the texts are compared and not the pointers.
    EXPECT_NE(std::string(kavel_refresh_remote_json()), std::string(kavel_builtin_releases_json()));
}

// Uses no fixture, because the first listing has to do the initialising itself, with HOME pointing
// at a temporary directory.
TEST(built_in_releases_without_init, initialises_the_default_root_first) {
    const kavel::test::temp_dir home;
    kavel::test::env_guard environment;
    environment.set("HOME", home.path());
    const std::string mirror = kavel::test::use_closed_port_mirror(environment);

    const std::string listed = kavel_list_remote_json();
    EXPECT_EQ(nlohmann::json::parse(listed).size(), 22u);
    // Finding the cache below HOME, under the name derived from the mirror, proves which root was
    // chosen.
    EXPECT_EQ(read_file(home / (".quendrel-kavel/" + kavel::release_cache_name(mirror))), listed);
    kavel_cleanup();
}

}  // namespace
