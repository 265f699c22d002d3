/*
 * Checks how the library lists remote Python releases, mostly by calling its C functions against a
 * local HTTP server and comparing the returned JSON and the cache file byte for byte. A typical
 * test writes a cache file, gives it an age, serves an index body, calls the listing, then looks
 * at the answer, the last error, the request count and the modification time. The mirror variable
 * decides where the index comes from, which cache file is used and which addresses the records
 * carry, so expected text must match the origin in force. Cases that could hang or need a memory
 * limit run in child processes.
 */
#include "catalogue/release_cache.h"
#include "catalogue/release_index.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <valgrind/valgrind.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/python_site.h"
#include "kavel.h"
#include "support/fault_child.h"
#include "support/fault_server.h"
#include "support/file_tree.h"
#include "support/http_server.h"
#include "support/storage_fixture.h"
#include "support/temp_dir.h"

using kavel::test::entries_of;
using kavel::test::exists;
using kavel::test::http_server;
using kavel::test::read_file;
using kavel::test::write_file;
using namespace std::chrono_literals;

namespace {

// The path alone, as the server is told it. The requests that arrive also carry ?format=json,
// which index_requests checks.
constexpr const char *k_index_path = "/api/v2/downloads/release/";

// One row of the table the library is expected to answer with when it has neither a usable index
// nor a usable cache.
struct built_in_release {
    const char *version;
    const char *date;
    bool lts;
};
// Order matters as much as content, because the rows are joined into one string and compared
// whole. The 22 rows are also counted as a literal 22u in several tests, so a new row means
// changing those too. Here lts is true for 3.10 to 3.13 and false for 3.9 and 3.8.
constexpr built_in_release k_built_in[] = {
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

// Joins without any whitespace, since the result is compared with the library's output byte for
// byte. The comma goes before each record but the first, so no records give "[]" and one record
// gives "[" + record + "]".
std::string join_list(const std::vector<std::string> &records) {
    std::string text = "[";
    for (std::size_t i = 0; i < records.size(); ++i) text += (i ? "," : "") + records[i];
    return text + "]";
}

// Counts in whole seconds, so a rewrite within the same second as the old time would not show. The
// tests that compare times therefore first set the cache back by a minute or more.
std::time_t mtime_of(const std::string &path) {
    struct stat status;
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mtime;
}

// The cache file's modification time set to age seconds before now.
void set_age(const std::string &path, std::time_t age) {
    // utimensat takes the access time first and the modification time second. A negative age puts
    // both in the future: -3600 means an hour from now. A failed ASSERT_EQ here returns from this
    // helper only, and the calling test goes on.
    const timespec times[2] = {{std::time(nullptr) - age, 0}, {std::time(nullptr) - age, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Fixture whose mirror is a local server, so that the listing's downloads can be served, broken
// and counted. Tests that change the mirror later must remember that cache() follows the variable
// while archive(), record() and built_in_list() stay with this server's origin.
class remote_catalogue : public kavel::test::storage_fixture {
   protected:
    void SetUp() override {
        storage_fixture::SetUp();
        server.use_as_python_mirror(environment);
    }

    // The release cache of the origin that KAVEL_PYTHON_MIRROR names now.
    std::string cache() const {
        return root() + "/" + kavel::release_cache_name(kavel::python_site_origin());
    }
    // Unlike the cache, this name does not depend on the origin. The tests check that it is gone
    // after a listing, whether the download succeeded, failed or was cancelled.
    std::string download_file() const { return root() + "/versions_cache.tmp"; }

    // Can be called again within a test to change the answer for the next request; loops over
    // several index texts rely on that.
    void serve_index(std::string body, int status = 200) {
        server.serve(k_index_path, std::move(body), status);
    }
    // Counts every request the server has seen since the test began, so a test with several cases
    // compares against an earlier count. A request for another target or with another user agent
    // is counted too, but fails the test through the two checks.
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
    std::string archive(const std::string &version_text) const {
        return server.origin() + "/ftp/python/" + version_text + "/python-" + version_text +
               "-embed-amd64.zip";
    }
    // Fixes the member order and the lack of whitespace that the library's output must have. The
    // version goes in twice more through archive(), as directory and as part of the file name.
    std::string record(const std::string &version_text, const std::string &date_text,
                       bool lts) const {
        return R"({"version":")" + version_text + R"(","release_date":")" + date_text +
               R"(","lts":)" + (lts ? "true" : "false") + R"(,"download_url":")" +
               archive(version_text) + R"("})";
    }
    // Valid only while the mirror is still this fixture's server, because record() takes the
    // addresses from there. The offline test has to build its own text for that reason.
    std::string built_in_list() const {
        std::vector<std::string> records;
        for (const auto &release : k_built_in)
            records.push_back(record(release.version, release.date, release.lts));
        return join_list(records);
    }

    // The storage root holds nothing but what the library keeps there.
    void expect_no_leftovers() const {
        // The cache is compared by its full path, so only the file of the origin in force passes.
        // A cache left under another origin's name would count as a leftover.
        for (const auto &name : entries_of(root()))
            EXPECT_TRUE(name == "versions" || name == "downloads" || root() + "/" + name == cache())
                << name;
    }

    // GoogleTest builds a new fixture for each test, so each starts with its own server and an
    // empty request log.
    http_server server;
};

// A cache counts as fresh when it is larger than 32 bytes and less than a day old. Its content is
// not examined, so text that is no JSON comes back as it stands.
TEST_F(remote_catalogue, fresh_cache_is_returned_byte_for_byte_without_a_request) {
    struct fresh_case {
        const char *name;
        std::string content;
        std::time_t age;
    };
    // The first case is 8 + 25 = 33 bytes, one more than the size that is refused. The last is
    // 86399 seconds old, one less than the 86400 at which a cache becomes stale.
    const fresh_case k_cases[] = {
        {"33 bytes, not JSON", "not JSON" + std::string(25, '.'), 10},
        {"modified in the future", "[\"anything the file holds\", 1, 2, 3]", -3600},
        {"a day less a second", "[{\"version\":\"9.9.9\",\"cached\":true}]", 86399},
    };
    // Serves a usable index that would give a different list, so a download made by mistake shows
    // in the answer as well as in the request count.
    serve_index(R"([{"name":"Python 3.12.6","pre_release":false}])");
    for (const auto &c : k_cases) {
        SCOPED_TRACE(c.name);
        // Keeps the size rule out of play: a shorter text would be refreshed whatever its age, and
        // the case would no longer test the age.
        ASSERT_GE(c.content.size(), 33u);
        // Retried when the clock ticks during the call, which may age the
        // file past the boundary.
        for (int attempt = 0; attempt < 3; ++attempt) {
            write_file(cache(), c.content);
            // Taken before the age is set, so that the comparison after the listing covers both
            // steps. If the second changed between them, a file set to 86399 seconds could be seen
            // as 86400 and be refreshed.
            const std::time_t before = std::time(nullptr);
            // Read anew on each attempt, because an attempt that is thrown away may have caused a
            // download of its own.
            const std::size_t requests = index_requests();
            set_age(cache(), c.age);
            const std::string listed = kavel_list_remote_json();
            if (std::time(nullptr) != before) continue;
            EXPECT_EQ(listed, c.content);
            EXPECT_EQ(read_file(cache()), c.content);
            EXPECT_EQ(index_requests(), requests);
            break;
        }
    }
}

// Each case breaks one of the two freshness rules: the first two are too old, the last three are
// new but hold 32 bytes or fewer. Either is enough to send the listing to the index.
TEST_F(remote_catalogue, stale_cache_is_refreshed_from_the_index) {
    struct stale_case {
        const char *name;
        std::string content;
        std::time_t age;
    };
    const stale_case k_cases[] = {
        {"a day old", std::string(40, 'x'), 86400},
        {"a week old", std::string(4000, 'x'), 7 * 86400},
        {"32 bytes", std::string(32, 'x'), 0},
        {"11 bytes", std::string(11, 'x'), 0},
        {"empty", "", 0},
    };
    serve_index(
        R"([{"name":"Python 3.12.6","release_date":"2024-09-07T12:00:00Z","pre_release":false}])");
    // The index gives 2024-09-07T12:00:00Z and the record keeps the first ten characters,
    // 2024-09-07.
    const std::string expected = join_list({record("3.12.6", "2024-09-07", true)});
    // Grows by one for each case: one download per listing, with no retry and no case answered by
    // the cache.
    std::size_t requests = 0;
    for (const auto &c : k_cases) {
        SCOPED_TRACE(c.name);
        write_file(cache(), c.content);
        set_age(cache(), c.age);

        EXPECT_EQ(kavel_list_remote_json(), expected);
        EXPECT_EQ(read_file(cache()), expected);
        EXPECT_EQ(index_requests(), ++requests);
        EXPECT_FALSE(exists(download_file()));
        expect_no_leftovers();
    }
}

// When the download fails, an old list is preferred to the built-in table. The modification time
// must stay too, or the stale list would pass as fresh on the next call.
TEST_F(remote_catalogue, failed_download_returns_a_stale_cache_unchanged) {
    // Eleven bytes is the shortest cache shown to be returned here. The same file would be too
    // short to count as fresh, so the limit for falling back is lower than the one for skipping
    // the download; ten bytes give way to the built-in table in
    // short_cache_gives_way_to_the_built_in_table.
    const std::string k_contents[] = {"11 bytes ok", std::string(500, 's')};
    serve_index("gone", 404);
    for (const auto &content : k_contents) {
        SCOPED_TRACE(content.size());
        write_file(cache(), content);
        set_age(cache(), 2 * 86400);
        // Has to be read after set_age and before the listing, so that it holds the two-day-old
        // time the listing must leave alone.
        const std::time_t modified = mtime_of(cache());

        EXPECT_EQ(kavel_list_remote_json(), content);
        EXPECT_LAST_ERROR("HTTP response code: %ld", 404L);
        EXPECT_EQ(read_file(cache()), content);
        EXPECT_EQ(mtime_of(cache()), modified);
        EXPECT_FALSE(exists(download_file()));
    }
}

// With no cache and no connection the built-in table is returned and also written to the cache.
// The second listing then finds a fresh file and makes no attempt to connect.
TEST_F(remote_catalogue, offline_host_gets_the_built_in_table_then_the_cache) {
    // From here on cache() names the file of the closed port's origin, not that of the fixture's
    // server.
    kavel::test::use_closed_port_mirror(environment);
    // The records then name the unreachable origin.
    const std::string origin = std::getenv("KAVEL_PYTHON_MIRROR");
    // Built by hand because record() would put the fixture server's address into the download_url.
    std::vector<std::string> records;
    for (const auto &release : k_built_in) {
        const std::string v = release.version;
        records.push_back(R"({"version":")" + v + R"(","release_date":")" + release.date +
                          R"(","lts":)" + (release.lts ? "true" : "false") +
                          R"(,"download_url":")" + origin + "/ftp/python/" + v + "/python-" + v +
                          R"(-embed-amd64.zip"})");
    }
    const std::string expected = join_list(records);

    EXPECT_EQ(kavel_list_remote_json(), expected);
    // rfind with position 0 can match only at the start, which makes this a test for the prefix.
    // The text after it comes from libcurl and is left open.
    EXPECT_EQ(std::string(kavel_last_error()).rfind("curl failed: ", 0), 0u) << kavel_last_error();
    EXPECT_EQ(read_file(cache()), expected);
    EXPECT_EQ(nlohmann::json::parse(expected).size(), 22u);

    kavel_init(root().c_str());  // empties the last error; a download would set it again
    EXPECT_EQ(kavel_list_remote_json(), expected);
    EXPECT_STREQ(kavel_last_error(), "");
    expect_no_leftovers();
}

// kavel_cancel from another thread stops the index download: the listing
// answers as after a failed one, and the cache is left as it was.
TEST_F(remote_catalogue, a_cancelled_index_download_leaves_the_cache_as_it_was) {
    // At 500 bytes and two days old it is too old to be fresh but long enough to be fallen back
    // on, so the listing first tries the download and then returns it.
    const std::string stale(500, 's');
    std::string built_in;
    struct cache_case {
        const char *what;
        // The cases hold pointers because built_in is still empty when the table is made. It is
        // filled in each pass, once that pass's server and so its addresses are known.
        const std::string *cached;  // nullptr: no release cache
        const std::string *listed;
    };
    const cache_case k_cases[] = {{"no cache", nullptr, &built_in},
                                  {"a stale cache", &stale, &stale}};
    for (const auto &c : k_cases) {
        SCOPED_TRACE(c.what);
        // A server of its own: one stalls each connection it serves.
        kavel::test::fault_server stalled;
        // The head announces 5000 bytes but one arrives before the 60 second stall. The transfer
        // can therefore not complete by itself while the cancel is on its way.
        stalled.reply({.head = kavel::test::http_head(200, 5000), .body = "[", .stall = 60s});
        ::setenv("KAVEL_PYTHON_MIRROR", stalled.origin().c_str(), 1);
        // Asked for after the mirror has been changed, since the records name the origin in force
        // at the time of the call.
        built_in = kavel_builtin_releases_json();
        if (c.cached) {
            write_file(cache(), *c.cached);
            set_age(cache(), 2 * 86400);
        }
        // Waits for the first body byte, so that the cancel meets a transfer that is under way and
        // not a listing that has yet to start. If no byte is sent within 30 seconds, nothing is
        // cancelled.
        std::thread canceller([&] {
            if (kavel::test::wait_until([&] { return stalled.body_bytes_sent() > 0; }, 30s))
                kavel_cancel();
        });
        const std::string listed = kavel_list_remote_json();
        // Must come before the end of the pass: the thread refers to stalled, which is destroyed
        // there, and a std::thread destroyed while joinable ends the program.
        canceller.join();

        EXPECT_EQ(listed, *c.listed);
        EXPECT_EQ(std::string(kavel_last_error()).rfind("curl failed: ", 0), 0u)
            << kavel_last_error();
        EXPECT_EQ(kavel_last_error_category(), KAVEL_ERROR_CANCELLED);
        if (c.cached) {
            EXPECT_EQ(read_file(cache()), *c.cached);
        } else {
            // Here a cancelled download differs from a failed one. The offline test expects the
            // built-in list to be written to the cache; after a cancel it is returned but not
            // written.
            EXPECT_FALSE(exists(cache()));
        }
        EXPECT_FALSE(exists(download_file()));
    }
}

// Caches of 2 and 10 bytes are too short to fall back on, even though they were written a moment
// ago. The built-in table is returned and takes their place on disk.
TEST_F(remote_catalogue, short_cache_gives_way_to_the_built_in_table) {
    serve_index("broken", 500);
    for (const char *content : {"[]", "0123456789"}) {
        SCOPED_TRACE(content);
        write_file(cache(), content);

        EXPECT_EQ(kavel_list_remote_json(), built_in_list());
        EXPECT_EQ(read_file(cache()), built_in_list());
        ::unlink(cache().c_str());
    }
    // The built-in list is larger than 32 bytes: fresh for a day.
    EXPECT_EQ(kavel_list_remote_json(), built_in_list());
    // One request for each pass of the loop, and a third because the loop unlinks the cache each
    // time, so the listing after it starts without a file.
    EXPECT_EQ(index_requests(), 3u);
}

// Shows the difference between the two calls on the same fresh cache: the listing returns it
// without a request, while the refresh goes to the index and replaces it.
TEST_F(remote_catalogue, refresh_downloads_even_when_the_cache_is_fresh) {
    // Longer than 32 bytes and just written, so it counts as fresh. Its members are unlike those
    // of a real record, so it cannot be confused with a refreshed list.
    const std::string fresh = R"([{"version":"3.11.0","fresh":true,"padding":"........"}])";
    write_file(cache(), fresh);
    serve_index(
        R"([{"name":"Python 3.12.6","release_date":"2024-09-07T12:00:00Z","pre_release":false}])");
    const std::string refreshed = join_list({record("3.12.6", "2024-09-07", true)});

    EXPECT_EQ(kavel_list_remote_json(), fresh);
    EXPECT_EQ(index_requests(), 0u);
    EXPECT_EQ(kavel_refresh_remote_json(), refreshed);
    EXPECT_EQ(index_requests(), 1u);
    EXPECT_EQ(read_file(cache()), refreshed);
    // Now fresh again: the plain listing asks nobody.
    EXPECT_EQ(kavel_list_remote_json(), refreshed);
    EXPECT_EQ(index_requests(), 1u);
    expect_no_leftovers();
}

// A refresh that fails falls back on the cache just as a listing does, and must not touch its
// modification time.
TEST_F(remote_catalogue, failed_refresh_keeps_the_fresh_cache_as_it_was) {
    const std::string fresh = R"([{"version":"3.11.0","fresh":true,"padding":"........"}])";
    write_file(cache(), fresh);
    // A minute keeps the cache fresh but sets its time apart from now, so that a rewrite during
    // the refresh would show.
    set_age(cache(), 60);
    const std::time_t modified = mtime_of(cache());
    serve_index("gone", 404);

    EXPECT_EQ(kavel_refresh_remote_json(), fresh);
    EXPECT_LAST_ERROR("HTTP response code: %ld", 404L);
    EXPECT_EQ(read_file(cache()), fresh);
    EXPECT_EQ(mtime_of(cache()), modified);
    expect_no_leftovers();
}

// kavel_builtin_releases_json gives the same bytes as a listing that had to fall back, but sends
// no request and creates no cache file.
TEST_F(remote_catalogue, built_in_list_is_what_an_offline_listing_returns) {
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
    // Both results are turned into std::string so that the texts are compared and not the two
    // pointers.
    EXPECT_NE(std::string(kavel_refresh_remote_json()), std::string(kavel_builtin_releases_json()));
}

// These are valid JSON texts, but with an object or a scalar at the root. They are treated like a
// failed download: the old list is returned and keeps its time. An array without usable elements
// is another matter, as the next test shows.
TEST_F(remote_catalogue, index_whose_root_is_not_an_array_leaves_the_cache_untouched) {
    const std::string stale = R"([{"version":"3.11.0","stale":true}])";
    for (const char *index : {R"({"results":[{"name":"Python 3.12.6"}]})", R"("Python 3.12.6")",
                              "42", "null", "true"}) {
        SCOPED_TRACE(index);
        serve_index(index);
        write_file(cache(), stale);
        set_age(cache(), 3 * 86400);
        const std::time_t modified = mtime_of(cache());

        EXPECT_EQ(kavel_list_remote_json(), stale);
        EXPECT_EQ(read_file(cache()), stale);
        EXPECT_EQ(mtime_of(cache()), modified);
        EXPECT_FALSE(exists(download_file()));
    }
}

// An index that is an array but yields no record replaces the old cache with the built-in list,
// although that cache was long enough to fall back on. In release_index_memory the first case
// shows refresh_release_cache itself writing "[]" for such an index.
TEST_F(remote_catalogue, index_where_nothing_qualifies_leaves_the_built_in_list) {
    for (const char *index : {"[]", R"([{"name":"Python 3.13.0rc2","pre_release":true},
                                        {"name":"Python 2.7.18","pre_release":false},
                                        {"name":"Python install manager 25.0","pre_release":false}])"}) {
        SCOPED_TRACE(index);
        serve_index(index);
        // A hundred bytes and exactly a day old: too old to answer directly, and long enough that
        // its loss can only be due to the index.
        write_file(cache(), std::string(100, 'o'));
        set_age(cache(), 86400);

        EXPECT_EQ(kavel_list_remote_json(), built_in_list());
        EXPECT_EQ(read_file(cache()), built_in_list());
        expect_no_leftovers();
    }
}

// Fixes which elements become records and how each field is written. The records keep the order of
// the index, with no sorting by version or date.
TEST_F(remote_catalogue, index_elements_are_filtered_and_shaped) {
    // 6 + 150 = 156 characters. The version occurs twice in the archive address, which is thereby
    // pushed past the 255 characters a record holds.
    const std::string long_version = "3.12.6" + std::string(150, 'z');
    // An element is kept when its name is a string that starts with exactly "Python 3." and
    // pre_release is not the boolean true; "true", 1, null and a missing member do not exclude it.
    // Where a key is repeated the first one counts, so a null name followed by a good one drops
    // the element. Keys inside a nested object have no effect.
    serve_index(R"([
        {"name":"Python 3.12.6","release_date":"2024-09-07T12:00:00Z","pre_release":false},
        {"name":"Python 2.7.18","release_date":"2020-04-20","pre_release":false},
        {"name":"Python 3","release_date":"2008-12-03","pre_release":false},
        {"name":"python 3.12.0","release_date":"2023-10-02","pre_release":false},
        {"Name":"Python 3.12.0","release_date":"2023-10-02","pre_release":false},
        {"name":"Python 3.13.0rc2","release_date":"2024-09-06","pre_release":true},
        42, "Python 3.12.0", ["Python 3.12.0"], null,
        {"release_date":"2024-01-01","pre_release":false},
        {"name":312,"pre_release":false},
        {"name":"Python 3.12.5","release_date":"2024-08-06","pre_release":"true"},
        {"name":"Python 3.12.4","release_date":"2024-06-06","pre_release":1},
        {"name":"Python 3.12.3","release_date":"2024-04-09","pre_release":null},
        {"name":"Python 3.11.9"},
        {"name":"Python 3.11.8","release_date":""},
        {"name":"Python 3.11.7","release_date":20231204},
        {"name":"Python 3.11.6","release_date":"2023"},
        {"name":"Python 3.9.20","release_date":"2024-09-06"},
        {"name":"Python 3.14.0","release_date":"2025-10-07"},
        {"name":"Python 3.10.15","release_date":"2024-09-07"},
        {"name":"Python 3.13.0","release_date":"2024-10-07"},
        {"name":"Python 3.23.12","release_date":"2031-01-01"},
        {"name":"Python 3.12.0 (final) – ünïcode/slash","release_date":"2023-10-02"},
        {"name":"Python 3.12.1","name":"Python 2.7.0","pre_release":false,"pre_release":true,
         "release_date":"2023-12-07","release_date":"1999-01-01"},
        {"name":null,"name":"Python 3.12.2"},
        {"name":"Python 3.10.1","extra":{"name":"Python 2","pre_release":true},"pre_release":false},
        {"name":"Python 3.8.1\u001f","release_date":"2019-12\u000b18 and more"},
        {"name":"Python 3.8.2\u0000hidden","release_date":"2020-02-24"},
        {"name":"Python )" +
                long_version + R"(","release_date":"2024-09-07"}
    ])");
    const std::string whole_long_url = archive(long_version);
    // Only the address is cut, to its first 255 characters; the version stays whole.
    const std::string long_record = R"({"version":")" + long_version +
                                    R"(","release_date":"2024-09-07","lts":true,"download_url":")" +
                                    whole_long_url.substr(0, 255) + R"("})";
    // Makes sure the address really is too long, as otherwise substr would change nothing and the
    // cut would go untested.
    ASSERT_GT(whole_long_url.size(), 255u);

    // A date that is missing, empty or no string becomes "unknown"; others are cut to ten bytes,
    // so 2019-12, the control character and 18 make 7 + 1 + 2. Control characters are written as
    // escapes with capital hex digits, and a name ends at an embedded NUL. The lts flag is no
    // plain range of minor versions: 3.14.0 is expected false and 3.23.12 true.
    const std::string expected = join_list({
        record("3.12.6", "2024-09-07", true),
        record("3.12.5", "2024-08-06", true),
        record("3.12.4", "2024-06-06", true),
        record("3.12.3", "2024-04-09", true),
        record("3.11.9", "unknown", true),
        record("3.11.8", "unknown", true),
        record("3.11.7", "unknown", true),
        record("3.11.6", "2023", true),
        record("3.9.20", "2024-09-06", false),
        record("3.14.0", "2025-10-07", false),
        record("3.10.15", "2024-09-07", true),
        record("3.13.0", "2024-10-07", true),
        record("3.23.12", "2031-01-01", true),
        record("3.12.0 (final) – ünïcode/slash", "2023-10-02", true),
        record("3.12.1", "2023-12-07", true),
        record("3.10.1", "unknown", true),
        record("3.8.1\\u001F", "2019-12\\u000B18", false),
        record("3.8.2", "2020-02-24", false),
        long_record,
    });
    EXPECT_EQ(kavel_list_remote_json(), expected);
    EXPECT_EQ(read_file(cache()), expected);
}

// One error anywhere refuses the whole text, even in a member that no record uses, such as the
// numbers under n. There is no cache to fall back on, so a refusal shows as the built-in list,
// where a lenient reading would show a list of one.
TEST_F(remote_catalogue, index_that_is_not_strict_json_is_refused_whole) {
    // Each would yield one record if it were read leniently.
    const std::string k_texts[] = {
        R"([{"name":"Python 3.12.6","pre_release":false},])",
        R"([/* comment */{"name":"Python 3.12.6"}])",
        R"([{"name":"Python 3.12.6"}] trailing)",
        R"([{"name":"Python 3.12.6"}] [])",
        R"([{"name":"Python 3.12.6"})",
        R"([{'name':'Python 3.12.6'}])",
        R"([{"name":"Python 3.12.6","n":NaN}])",
        R"([{"name":"Python 3.12.6","n":Infinity}])",
        R"([{"name":"Python 3.12.6","n":1e400}])",
        R"([{"name":"Python 3.12.6","n":012}])",
        R"([{"name":"Python 3.12.6","n":0x10}])",
        R"([{"name":"Python 3.12.6\ud800"}])",
        R"([{"name":"Python 3.12.6\x"}])",
        "[{\"name\":\"Python 3.12.6\t\"}]",
        std::string("[{\"name\":\"Python 3.12.6") + '\0' + "\"}]",
        "[{\"name\":\"Python 3.12.6\xff\"}]",
        "[{\"name\":\"Python 3.12.6\xe2\x80\"}]",
        "[{\"name\":\"Python 3.12.6\xc0\xaf\"}]",
        "[{\"name\":\"Python 3.12.6\xed\xa0\x80\"}]",
        "\xEF\xBB\xBF[{\"name\":\"Python 3.12.6\"}]",
        "   ",
    };
    for (const auto &text : k_texts) {
        // PrintToString escapes control and non-ASCII bytes, so that the trace of a failing case
        // can be read.
        SCOPED_TRACE(testing::PrintToString(text));
        ::unlink(cache().c_str());
        serve_index(text);

        EXPECT_EQ(kavel_list_remote_json(), built_in_list());
        EXPECT_FALSE(exists(download_file()));
    }
}

// A reader that opened the old list keeps it whole: the new one is renamed
// into place, never written over the old.
TEST_F(remote_catalogue, refresh_replaces_the_cache_without_tearing_it) {
    // 60000 bytes are far more than a file stream usually buffers, so the later read has to go
    // back to the file itself.
    const std::string old_list = std::string(60000, 'o');
    write_file(cache(), old_list);
    set_age(cache(), 86400);
    // Opened before the listing and read after it. The open descriptor stays with the old file
    // even when the name has come to mean the new one.
    std::ifstream reader(cache(), std::ios::binary);
    serve_index(R"([{"name":"Python 3.13.0","release_date":"2024-10-07"}])");

    const std::string expected = join_list({record("3.13.0", "2024-10-07", true)});
    EXPECT_EQ(kavel_list_remote_json(), expected);
    const std::string seen((std::istreambuf_iterator<char>(reader)),
                           std::istreambuf_iterator<char>());
    EXPECT_EQ(seen, old_list);
    EXPECT_EQ(read_file(cache()), expected);
    expect_no_leftovers();
}

// A release date cut after 10 bytes, inside a character, cannot be written
// as JSON: the refresh writes nothing rather than an invalid list.
TEST_F(remote_catalogue, text_cut_inside_a_character_writes_no_invalid_list) {
    const std::string stale = R"([{"version":"3.11.0","stale":true}])";
    write_file(cache(), stale);
    set_age(cache(), 86400);
    // The date is nine ASCII bytes followed by a character of two bytes in UTF-8, 11 in all.
    // Keeping ten leaves half of that character.
    serve_index(R"([{"name":"Python 3.12.6","release_date":"2024-09-0é"}])");

    EXPECT_EQ(kavel_list_remote_json(), stale);
    EXPECT_EQ(read_file(cache()), stale);
}

// The release index as the web site serves it, several hundred releases of
// Python 2 and 3 with their pre-releases.
TEST_F(remote_catalogue, realistic_index_keeps_the_final_python_3_releases) {
    struct series {
        int major, minor, last_micro;
    };
    // last_micro is included: {3, 13, 1} stands for the final releases 3.13.0 and 3.13.1.
    constexpr series k_series[] = {
        {2, 0, 1},   {2, 1, 3},   {2, 2, 3},  {2, 3, 7},  {2, 4, 6},  {2, 5, 6},
        {2, 6, 9},   {2, 7, 18},  {3, 0, 1},  {3, 1, 5},  {3, 2, 6},  {3, 3, 7},
        {3, 4, 10},  {3, 5, 10},  {3, 6, 15}, {3, 7, 17}, {3, 8, 20}, {3, 9, 20},
        {3, 10, 15}, {3, 11, 10}, {3, 12, 7}, {3, 13, 1},
    };
    constexpr const char *k_pre_releases[] = {"a1", "a2", "a3",  "a4", "b1",
                                              "b2", "b3", "rc1", "rc2"};

    // ordered_json keeps the members in the order they are written below, where the plain json
    // type would sort them by key.
    nlohmann::ordered_json index = nlohmann::ordered_json::array();
    std::vector<std::string> expected_records;
    int id = 1;
    // Appends one element to the index and, if it is a final Python 3 release, its record to the
    // expected list. Whether it is published plays no part in that choice, so unpublished releases
    // are expected too.
    const auto add = [&](const std::string &version, int major, bool pre_release, bool published) {
        char date[32];
        // Every field comes from id, so dates vary but are the same in each run. The first id, 1,
        // gives 2000-02-02T01:01:07Z. Days stop at 28 and so exist in every month.
        std::snprintf(date, sizeof date, "%04d-%02d-%02dT%02d:%02d:%02dZ", 2000 + id / 20,
                      1 + id % 12, 1 + id % 28, id % 24, id % 60, (id * 7) % 60);
        std::string slug = "python-" + version;
        // Takes out the dots: python-3.12.6 becomes python-3126.
        slug.erase(std::remove(slug.begin(), slug.end(), '.'), slug.end());
        index.push_back({
            {"name", "Python " + version},
            {"slug", slug},
            {"version", major},
            {"is_published", published},
            {"is_latest", false},
            {"release_date", date},
            {"pre_release", pre_release},
            {"release_page", nullptr},
            {"release_notes_url",
             "https://docs.python.org/release/" + version + "/whatsnew/changelog.html"},
            {"show_on_download_page", true},
            {"resource_uri",
             "https://www.python.org/api/v2/downloads/release/" + std::to_string(id) + "/"},
        });
        if (major == 3 && !pre_release) {
            // For "3.12.6" the rest from position 2 is "12.6", and stoi stops at the dot with 12.
            const int minor = std::stoi(version.substr(2));
            expected_records.push_back(
                record(version, std::string(date, 10), minor >= 10 && minor <= 13));
        }
        ++id;
    };
    for (const auto &s : k_series) {
        const std::string feature = std::to_string(s.major) + "." + std::to_string(s.minor);
        for (const char *pre : k_pre_releases) add(feature + ".0" + pre, s.major, true, true);
        for (int micro = 0; micro <= s.last_micro; ++micro) {
            // The fourth release of each series, micro 3, is marked as unpublished and must still
            // be listed.
            add(feature + "." + std::to_string(micro), s.major, false, micro != 3);
            // After micro 1, 5, 9 and so on comes a candidate for the next one, such as 3.12.2rc1
            // after 3.12.1. Pre-releases thus also stand between the final releases and not just
            // ahead of them.
            if (micro % 4 == 1)
                add(feature + "." + std::to_string(micro + 1) + "rc1", s.major, true, true);
        }
    }
    // A final release whose name starts with Python but not with a version. It gets no expected
    // record.
    index.push_back({{"name", "Python install manager 25.0"},
                     {"slug", "pymanager-250"},
                     {"version", 100},
                     {"is_published", true},
                     {"is_latest", false},
                     {"release_date", "2025-06-01T00:00:00Z"},
                     {"pre_release", false},
                     {"release_page", nullptr},
                     {"release_notes_url", ""},
                     {"show_on_download_page", true},
                     {"resource_uri", ""}});
    // These two bounds guard the generator: if the series table shrank, the test would still pass
    // but no longer stand for an index of real size.
    ASSERT_GT(index.size(), 400u);
    ASSERT_GT(expected_records.size(), 150u);
    // Indented by two spaces, so the parser also has to deal with whitespace and line breaks
    // between all tokens.
    serve_index(index.dump(2));

    const std::string expected = join_list(expected_records);
    EXPECT_EQ(kavel_list_remote_json(), expected);
    EXPECT_EQ(read_file(cache()), expected);
    EXPECT_EQ(nlohmann::json::parse(expected).size(), expected_records.size());
    EXPECT_EQ(index_requests(), 1u);

    // The next call within the day is answered by the cache.
    EXPECT_EQ(kavel_list_remote_json(), expected);
    EXPECT_EQ(index_requests(), 1u);
}

// Standard JSON has no NUL byte: wherever one stands, the index is refused
// whole and the stale cache is kept as it was.
TEST_F(remote_catalogue, index_with_a_nul_byte_keeps_the_stale_cache) {
    using namespace std::string_literals;
    const std::string index = R"([{"name":"Python 3.12.6","pre_release":false}])";
    // The suffix s keeps the NUL bytes; as a plain literal each would end at the first one. In the
    // first three texts a complete index stands before the NUL, so code that took the body for a C
    // string would accept them.
    const std::string k_texts[] = {
        index + "\0"s,
        index + "\0 [1]"s,
        index + "\0\0\0garbage"s,
        " \0"s + index,
        R"([{"name":"Python 3.12.6"},)" + "\0"s + R"({"name":"Python 3.13.0"}])",
    };
    const std::string stale = R"([{"version":"3.11.0","stale":true}])";
    for (const auto &text : k_texts) {
        SCOPED_TRACE(testing::PrintToString(text));
        write_file(cache(), stale);
        set_age(cache(), 2 * 86400);
        const std::time_t modified = mtime_of(cache());
        serve_index(text);

        EXPECT_EQ(kavel_list_remote_json(), stale);
        EXPECT_EQ(read_file(cache()), stale);
        EXPECT_EQ(mtime_of(cache()), modified);
        EXPECT_FALSE(exists(download_file()));
        expect_no_leftovers();
    }
}

// An index of n bytes in all: one release, then blanks up to the size.
std::string padded_index(std::size_t n) {
    // Leaves out the closing bracket, which follows the blanks. These 25 bytes and the bracket are
    // the least n allowed: for a smaller n the unsigned subtraction below would wrap to a huge
    // length.
    const std::string head = R"([{"name":"Python 3.12.6"})";
    return head + std::string(n - head.size() - 1, ' ') + "]";
}

// The limit is inclusive, and an index beyond it is handled like a failed download: the old list
// is returned and its time is kept.
TEST_F(remote_catalogue, index_over_64_mib_is_unusable) {
    const std::string stale = R"([{"version":"3.11.0","stale":true}])";
    // The padded index has no release_date, hence "unknown".
    const std::string fresh = join_list({record("3.12.6", "unknown", true)});
    struct size_case {
        std::size_t bytes;
        bool usable;
    };
    // 64 << 20 is 67108864 bytes. The pair stands on both sides of the limit, so an error of one
    // byte in the comparison would show.
    constexpr size_case k_sizes[] = {{64u << 20, true}, {(64u << 20) + 1, false}};
    for (const auto &c : k_sizes) {
        SCOPED_TRACE(c.bytes);
        write_file(cache(), stale);
        set_age(cache(), 2 * 86400);
        const std::time_t modified = mtime_of(cache());
        serve_index(padded_index(c.bytes));

        EXPECT_EQ(kavel_list_remote_json(), c.usable ? fresh : stale);
        EXPECT_EQ(read_file(cache()), c.usable ? fresh : stale);
        if (!c.usable) {
            EXPECT_EQ(mtime_of(cache()), modified);
        }
        EXPECT_FALSE(exists(download_file()));
        expect_no_leftovers();
    }
}

// The body is chunked and has no announced length, so the client cannot refuse it from the
// headers. It has to count what arrives and break off by itself.
TEST_F(remote_catalogue, index_sent_without_end_is_not_downloaded_past_64_mib) {
    const std::string stale = R"([{"version":"3.11.0","stale":true}])";
    write_file(cache(), stale);
    set_age(cache(), 2 * 86400);
    // The server's thread may still be writing when the test ends: what it
    // uses is shared, not on this stack.
    auto piece = std::make_shared<const std::string>(1 << 20, ' ');
    auto sent = std::make_shared<std::atomic<std::size_t>>(0);
    server.on(k_index_path, [piece, sent](const httplib::Request &, httplib::Response &res) {
        res.set_chunked_content_provider(
            "application/json", [piece, sent](std::size_t, httplib::DataSink &sink) {
                // Ends the body if the client keeps on reading. The value is twice the 128 MiB
                // bound checked at the end, so a client without a limit fails that check and does
                // not run on without end.
                constexpr std::size_t k_safety_stop = std::size_t{256} << 20;
                if (*sent >= k_safety_stop) return false;
                // The opening bracket comes first and then blanks of 1 MiB each, so all that
                // arrives is the start of valid JSON and only the size can stop the download.
                const bool first = *sent == 0;
                *sent += first ? 1 : piece->size();
                return first ? sink.write("[", 1) : sink.write(piece->data(), piece->size());
            });
    });

    EXPECT_EQ(kavel_list_remote_json(), stale);
    EXPECT_EQ(read_file(cache()), stale);
    EXPECT_FALSE(exists(download_file()));
    expect_no_leftovers();
    // What the server managed to send before the client stopped reading.
    EXPECT_LT(sent->load(), std::size_t{128} << 20);
}

// The refresh's memory stays within a few times the index, however the index
// nests what the records are not made of.
TEST(release_index_memory, refresh_stays_within_a_few_times_the_index) {
#ifdef KAVEL_TEST_SANITIZED
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any bound";
#endif
    if (RUNNING_ON_VALGRIND) GTEST_SKIP() << "Valgrind's own memory counts against the bound";
    constexpr std::size_t k_depth = 2'000'000;  // a 4 MB index
    const std::string open(k_depth, '['), close(k_depth, ']');
    std::string deep_objects = "[{\"name\":\"Python 3.12.6\",\"files\":";
    // A level costs five bytes to open and one to close. A sixth of k_depth, 333333 levels,
    // therefore gives about 2 MB of nested objects.
    for (std::size_t i = 0; i < k_depth / 6; ++i) deep_objects += "{\"a\":";
    deep_objects += "1" + std::string(k_depth / 6, '}') + "}]";
    std::string many_records = "[";
    // "Python 3." is the shortest name that still gives a record, with the version "3.". Each
    // element has 20 bytes and grows to a much longer record, which makes this the case with the
    // most output for its input.
    for (std::size_t i = 0; many_records.size() < 4'000'000; ++i)
        many_records += std::string(i ? "," : "") + R"({"name":"Python 3."})";
    many_records += "]";
    // Every element holds exactly one opening brace, so counting braces counts the records.
    const std::size_t record_count =
        static_cast<std::size_t>(std::count(many_records.begin(), many_records.end(), '{'));

    char url[kavel::k_listed_archive_url_size];
    kavel::format_archive_url(url, sizeof url, "3.12.6");
    const std::string one_release =
        R"([{"version":"3.12.6","release_date":"unknown","lts":true,"download_url":")" +
        std::string(url) + "\"}]";
    // The buffer can be used again because one_release already holds its own copy of the first
    // address.
    kavel::format_archive_url(url, sizeof url, "3.");
    const std::string minimal_record =
        R"({"version":"3.","release_date":"unknown","lts":false,"download_url":")" +
        std::string(url) + "\"}";

    struct memory_case {
        const char *name;
        std::string index;
        std::size_t cache_size;
        std::string cache_head;
    };
    // For n records the list has n - 1 commas and two brackets, hence n * (size + 1) + 1 bytes.
    // That long list is checked by its size and its first record, the others by their whole text.
    const memory_case k_cases[] = {
        {"nested arrays", "[" + open + close + "]", 2, "[]"},
        {"nested arrays in a member", R"([{"name":"Python 3.12.6","x":)" + open + close + "}]",
         one_release.size(), one_release},
        {"nested arrays as the name",
         R"([{"name":)" + open + close + R"(},{"name":"Python 3.12.6"}])", one_release.size(),
         one_release},
        {"nested objects in a member", deep_objects, one_release.size(), one_release},
        {"a record every 20 bytes", many_records, record_count * (minimal_record.size() + 1) + 1,
         "[" + minimal_record + ","},
    };
    for (const auto &c : k_cases) {
        SCOPED_TRACE(c.name);
        const kavel::test::temp_dir dir;
        const std::string cache = dir / "versions_cache.json";
        write_file(cache, "stale");
        // For the nested arrays, 4000002 bytes of index, this comes to 16000008 + 16777216, or
        // about 33 million bytes.
        const std::size_t budget = 4 * c.index.size() + (16u << 20);

        // The fork keeps the limit away from the test process. Exit code 2 means the limit could
        // not be set, 1 that the index was not cached and 0 that it was.
        kavel::test::forked_child child([&] {
            if (!kavel::test::limit_address_space(budget)) return 2;
            return kavel::refresh_release_cache(c.index, cache.c_str()) == kavel::index_use::cached
                       ? 0
                       : 1;
        });
        const auto outcome = child.wait();
        // Checked before the exit code, since a child killed by a signal, as after a stack
        // overflow, has no exit code to look at.
        ASSERT_EQ(outcome.how, kavel::test::child_end::exited);
        ASSERT_EQ(outcome.code, 0) << outcome.report;
        const std::string written = read_file(cache);
        EXPECT_EQ(written.size(), c.cache_size);
        EXPECT_EQ(written.substr(0, c.cache_head.size()), c.cache_head);
    }
}

// Offline, a cache file that is a FIFO (a reader would wait for a writer
// for ever) or a link to a device without end is never waited for: the
// built-in list answers and takes its place.
TEST_F(remote_catalogue, a_cache_that_is_no_regular_file_is_never_waited_for) {
    kavel::test::use_closed_port_mirror(environment);
    struct odd_case {
        const char *name;
        // Puts the odd object at the given path. An ASSERT that fails in one of these lambdas
        // returns from the lambda, not from the test.
        std::function<void(const std::string &)> make;
        bool replaced;  // the built-in list takes its place; a directory stays
    };
    const odd_case k_cases[] = {
        {"a FIFO", [](const std::string &path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); },
         true},
        {"a link to /dev/zero",
         [](const std::string &path) { ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); }, true},
        {"a link to /dev/urandom",
         [](const std::string &path) { ASSERT_EQ(::symlink("/dev/urandom", path.c_str()), 0); },
         true},
        {"a directory", [](const std::string &path) { kavel::test::make_dirs(path + "/x"); },
         false},
    };
    // Fetched after the switch to the closed port, so that its addresses match those the child
    // will report.
    const std::string built_in = kavel_builtin_releases_json();
    for (const auto &c : k_cases) {
        SCOPED_TRACE(c.name);
        // Clears what the last case left, including a directory with content. A symbolic link is
        // removed as a link, without following it to the device.
        std::filesystem::remove_all(cache());
        c.make(cache());
        // The listing runs in a child so that one which does block costs 30 seconds and a failed
        // case, not a test run that hangs.
        kavel::test::forked_child child([&] {
            kavel_init(root().c_str());
            kavel::test::report_to_parent(kavel_list_remote_json());
            return 0;
        });
        const auto outcome = child.wait(std::chrono::seconds(30));
        ASSERT_EQ(outcome.how, kavel::test::child_end::exited);
        EXPECT_EQ(outcome.report, built_in);
        if (c.replaced) {
            EXPECT_EQ(read_file(cache()), built_in);
        } else {
            EXPECT_TRUE(std::filesystem::is_directory(cache()));
        }
    }
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/zero"));  // untouched
}

// Uses no storage fixture, because that would set a root. The listing has to find the default one
// itself, under HOME.
TEST(remote_catalogue_without_init, initialises_the_default_root_first) {
    const kavel::test::temp_dir home;
    kavel::test::env_guard environment;
    environment.set("HOME", home.path());
    const std::string mirror = kavel::test::use_closed_port_mirror(environment);

    const std::string listed = kavel_list_remote_json();
    EXPECT_EQ(nlohmann::json::parse(listed).size(), 22u);
    // Shows both the default root, .quendrel-kavel in the home directory, and that the list was
    // cached there under the mirror's own name.
    EXPECT_EQ(read_file(home / (".quendrel-kavel/" + kavel::release_cache_name(mirror))), listed);
    kavel_cleanup();
}

}  // namespace

namespace {

// Each origin lists and caches only its own addresses.
class release_cache_per_origin : public kavel::test::storage_fixture {
   protected:
    // Takes the origin as an argument, so a test can look at the cache of one origin while another
    // is in force.
    std::string cache_of(const std::string &origin) const {
        return root() + "/" + kavel::release_cache_name(origin);
    }
    void use(const std::string &origin) { environment.set("KAVEL_PYTHON_MIRROR", origin); }
};

TEST_F(release_cache_per_origin, the_official_site_keeps_the_old_name_and_mirrors_have_their_own) {
    EXPECT_EQ(kavel::release_cache_name(kavel::official_site_origin()), "versions_cache.json");
    // The two origins differ in the port alone, and that must be enough for separate files.
    const std::string a = kavel::release_cache_name("http://127.0.0.1:8080");
    const std::string b = kavel::release_cache_name("http://127.0.0.1:8081");
    EXPECT_NE(a, b);
    EXPECT_NE(a, "versions_cache.json");
    // The name must come out the same each time, or a cache written by one call would not be found
    // by the next.
    EXPECT_EQ(a, kavel::release_cache_name("http://127.0.0.1:8080"));
    EXPECT_TRUE(a.starts_with("versions_cache-") && a.ends_with(".json")) << a;
}

TEST_F(release_cache_per_origin, a_list_cached_under_one_origin_is_never_served_under_another) {
    http_server first;
    first.serve(k_index_path,
                R"([{"name":"Python 3.12.6","release_date":"2024-09-07","pre_release":false}])");
    use(first.origin());
    const std::string first_list = kavel_list_remote_json();
    // The addresses are what ties a list to its origin, so the test first makes sure that they
    // name the first server.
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
    // The one request is the one made at the start: the return to this origin was answered by its
    // cache.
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
    // A fresh cache for the official site. If an unusable mirror made the library fall back on
    // that site, this list would be returned and give it away.
    write_file(
        cache_of(kavel::official_site_origin()),
        R"([{"version":"3.11.9","release_date":"2024-04-02","lts":true,"download_url":"x"}])");
    // Taken once both caches exist, so any file that a refused origin adds or removes changes the
    // list of names.
    const auto before = entries_of(root());
    const std::size_t requests = server.requests().size();

    // One value for each reason to refuse: another scheme, a user name, text that is no URL and a
    // query. Three of them carry the real server's port, so a request sent in spite of the refusal
    // would be counted.
    for (const std::string &value :
         {"ftp://127.0.0.1:" + std::to_string(server.port()),
          "http://user@127.0.0.1:" + std::to_string(server.port()), std::string("not a url"),
          "http://127.0.0.1:" + std::to_string(server.port()) + "/?q"}) {
        SCOPED_TRACE(value);
        use(value);
        // Not even the built-in table is returned here, unlike when a usable mirror cannot be
        // reached.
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
    // Compared in full, since the words after the prefix tell a timeout from other transfer
    // errors.
    EXPECT_STREQ(kavel_last_error(), "curl failed: Timeout was reached");
    EXPECT_FALSE(exists(root() + "/versions_cache.tmp"));
}

}  // namespace
