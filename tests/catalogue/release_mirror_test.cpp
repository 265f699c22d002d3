// Mirrors (KAVEL_PYTHON_MIRROR): each origin lists and caches only its own
// addresses, and an unusable one fetches nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "catalogue/release_cache.h"
#include "catalogue/release_list_fixture.h"
#include "core/python_site.h"
#include "kavel.h"
#include "support/closed_port.h"
#include "support/fault_server.h"
#include "support/file_tree.h"
#include "support/http_server.h"
#include "support/storage_fixture.h"

using kavel::test::entries_of;
using kavel::test::exists;
using kavel::test::http_server;
using kavel::test::k_index_path;
using kavel::test::read_file;
using kavel::test::write_file;
using namespace std::chrono_literals;

namespace {

// Each origin lists and caches only its own addresses.
class release_cache_per_origin : public kavel::test::storage_fixture {
   protected:
    std::string cache_of(const std::string &origin) const {
        return root() + "/" + kavel::release_cache_name(origin);
    }
    void use(const std::string &origin) { environment.set("KAVEL_PYTHON_MIRROR", origin); }
};

TEST_F(release_cache_per_origin, the_official_site_keeps_the_old_name_and_mirrors_have_their_own) {
    EXPECT_EQ(kavel::release_cache_name(kavel::official_site_origin()), "versions_cache.json");
    const std::string a = kavel::release_cache_name("http://127.0.0.1:8080");
    const std::string b = kavel::release_cache_name("http://127.0.0.1:8081");
    EXPECT_NE(a, b);
    EXPECT_NE(a, "versions_cache.json");
    EXPECT_EQ(a, kavel::release_cache_name("http://127.0.0.1:8080"));
    EXPECT_TRUE(a.starts_with("versions_cache-") && a.ends_with(".json")) << a;
}

TEST_F(release_cache_per_origin, a_list_cached_under_one_origin_is_never_served_under_another) {
    http_server first;
    first.serve(k_index_path,
                R"([{"name":"Python 3.12.6","release_date":"2024-09-07","pre_release":false}])");
    use(first.origin());
    const std::string first_list = kavel_list_remote_json();
    ASSERT_NE(first_list.find(first.origin() + "/ftp/python/3.12.6/"), std::string::npos)
        << first_list;
    ASSERT_EQ(read_file(cache_of(first.origin())), first_list);

    // Another mirror that cannot be reached: the built-in table, with its
    // own addresses, never the first mirror's fresh list.
    const std::string second = kavel::test::closed_port_origin();
    use(second);
    const std::string second_list = kavel_list_remote_json();
    EXPECT_EQ(nlohmann::json::parse(second_list).size(), 22u);
    EXPECT_EQ(second_list.find(first.origin()), std::string::npos);
    EXPECT_NE(second_list.find(second + "/ftp/python/3.13.0/"), std::string::npos);
    EXPECT_EQ(read_file(cache_of(second)), second_list);

    // Back to the first: its cache is still fresh, and still its own.
    use(first.origin());
    EXPECT_EQ(std::string(kavel_list_remote_json()), first_list);
    EXPECT_EQ(first.requests().size(), 1u);
}

TEST_F(release_cache_per_origin, an_unusable_mirror_fetches_reads_and_writes_nothing) {
    http_server server;
    server.serve(k_index_path,
                 R"([{"name":"Python 3.12.6","release_date":"2024-09-07","pre_release":false}])");
    // A usable listing first, so there are caches an unusable origin could misuse.
    use(server.origin());
    kavel_list_remote_json();
    environment.unset("KAVEL_PYTHON_MIRROR");
    write_file(
        cache_of(kavel::official_site_origin()),
        R"([{"version":"3.11.9","release_date":"2024-04-02","lts":true,"download_url":"x"}])");
    const auto before = entries_of(root());
    const std::size_t requests = server.requests().size();

    for (const std::string &value :
         {"ftp://127.0.0.1:" + std::to_string(server.port()),
          "http://user@127.0.0.1:" + std::to_string(server.port()), std::string("not a url"),
          "http://127.0.0.1:" + std::to_string(server.port()) + "/?q"}) {
        SCOPED_TRACE(value);
        use(value);
        EXPECT_STREQ(kavel_list_remote_json(), "[]");
        EXPECT_LAST_ERROR("KAVEL_PYTHON_MIRROR is not a usable origin: %s", value.c_str());
        EXPECT_EQ(entries_of(root()), before);
    }
    EXPECT_EQ(server.requests().size(), requests);
}

// A release index that stalls holds the listing only for KAVEL_HTTP_TIMEOUT.
// The stall outlasts the 1 s set here but not the default of 30 s, so the
// timeout can only be that limit's.
TEST_F(release_cache_per_origin, a_stalled_index_gives_way_to_the_built_in_table) {
    kavel::test::fault_server stalled;
    stalled.reply({.head = kavel::test::http_head(200, 5000), .body = "[", .stall = 20s});
    use(stalled.origin());
    environment.set("KAVEL_HTTP_TIMEOUT", "1");

    const std::string listed = kavel_list_remote_json();
    EXPECT_EQ(nlohmann::json::parse(listed).size(), 22u);
    EXPECT_STREQ(kavel_last_error(), "curl failed: Timeout was reached");
    EXPECT_FALSE(exists(root() + "/versions_cache.tmp"));
}

}  // namespace
