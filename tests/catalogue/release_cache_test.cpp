// The release cache file: when it answers a listing without a request, when
// the index replaces it, and what a failed or odd one gives way to.
#include "catalogue/release_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "catalogue/release_list_fixture.h"
#include "kavel.h"
#include "support/closed_port.h"
#include "support/entry_lock.h"
#include "support/fault_child.h"
#include "support/file_tree.h"

using kavel::test::age_entry;
using kavel::test::exists;
using kavel::test::join_list;
using kavel::test::mtime_of;
using kavel::test::read_file;
using kavel::test::write_file;

namespace {

class release_cache : public kavel::test::release_list_fixture {};

TEST_F(release_cache, fresh_cache_is_returned_byte_for_byte_without_a_request) {
    struct fresh_case {
        const char *name;
        std::string content;
        std::time_t age;
    };
    // The first content has 8 + 25 = 33 bytes, the shortest length that still counts as fresh, and
    // is not even JSON: a fresh file is handed back without being parsed. A negative age puts the
    // modification time an hour ahead, and 86399 is one second short of the day after which a file
    // is stale.
    const fresh_case k_cases[] = {
        {"33 bytes, not JSON", "not JSON" + std::string(25, '.'), 10},
        {"modified in the future", "[\"anything the file holds\", 1, 2, 3]", -3600},
        {"a day less a second", "[{\"version\":\"9.9.9\",\"cached\":true}]", 86399},
    };
    // The index would answer properly, so an unwanted request would show both in the count and in
    // a changed text.
    serve_index(R"([{"name":"Python 3.12.6","pre_release":false}])");
    for (const auto &c : k_cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GE(c.content.size(), 33u);
        // Retried when the clock ticks during the call, which may age the
        // file past the boundary.
        for (int attempt = 0; attempt < 3; ++attempt) {
            write_file(cache(), c.content);
            const std::time_t before = std::time(nullptr);
            // File and count are set up anew in each attempt, because an abandoned one may have
            // crossed the boundary, sent a request and replaced the cache.
            const std::size_t requests = index_requests();
            age_entry(cache(), c.age);
            const std::string listed = kavel_list_remote_json();
            if (std::time(nullptr) != before) continue;
            EXPECT_EQ(listed, c.content);
            EXPECT_EQ(read_file(cache()), c.content);
            EXPECT_EQ(index_requests(), requests);
            break;
        }
    }
}

TEST_F(release_cache, stale_cache_is_refreshed_from_the_index) {
    struct stale_case {
        const char *name;
        std::string content;
        std::time_t age;
    };
    // Two separate conditions send the listing to the index: an age of 86400 seconds or more, and
    // a size of 32 bytes or less whatever the age. The last three rows have age 0 and are
    // refreshed for their size alone.
    const stale_case k_cases[] = {
        {"a day old", std::string(40, 'x'), 86400},
        {"a week old", std::string(4000, 'x'), 7 * 86400},
        {"32 bytes", std::string(32, 'x'), 0},
        {"11 bytes", std::string(11, 'x'), 0},
        {"empty", "", 0},
    };
    serve_index(
        R"([{"name":"Python 3.12.6","release_date":"2024-09-07T12:00:00Z","pre_release":false}])");
    const std::string expected = join_list({record("3.12.6", "2024-09-07", true)});
    std::size_t requests = 0;
    for (const auto &c : k_cases) {
        SCOPED_TRACE(c.name);
        write_file(cache(), c.content);
        age_entry(cache(), c.age);

        EXPECT_EQ(kavel_list_remote_json(), expected);
        EXPECT_EQ(read_file(cache()), expected);
        // The expected count grows by one with each case, so a missing request and a repeated one
        // both fail.
        EXPECT_EQ(index_requests(), ++requests);
        EXPECT_FALSE(exists(download_file()));
        expect_no_leftovers();
    }
}

TEST_F(release_cache, failed_download_returns_a_stale_cache_unchanged) {
    // Eleven bytes are too few for a fresh cache but enough to fall back on when the download
    // fails. The next test shows that ten bytes are not.
    const std::string k_contents[] = {"11 bytes ok", std::string(500, 's')};
    serve_index("gone", 404);
    for (const auto &content : k_contents) {
        SCOPED_TRACE(content.size());
        write_file(cache(), content);
        age_entry(cache(), 2 * 86400);
        const std::time_t modified = mtime_of(cache());

        EXPECT_EQ(kavel_list_remote_json(), content);
        EXPECT_LAST_ERROR("HTTP response code: %ld", 404L);
        EXPECT_EQ(read_file(cache()), content);
        // With the old time kept, the file is still stale, so a later listing tries the index
        // again and does not take the fallback for fresh.
        EXPECT_EQ(mtime_of(cache()), modified);
        EXPECT_FALSE(exists(download_file()));
    }
}

TEST_F(release_cache, short_cache_gives_way_to_the_built_in_table) {
    serve_index("broken", 500);
    for (const char *content : {"[]", "0123456789"}) {
        SCOPED_TRACE(content);
        write_file(cache(), content);

        EXPECT_EQ(kavel_list_remote_json(), built_in_list());
        // The built-in list is not just returned but also written over the file that was too
        // short.
        EXPECT_EQ(read_file(cache()), built_in_list());
        ::unlink(cache().c_str());
    }
    // The built-in list is larger than 32 bytes: fresh for a day.
    EXPECT_EQ(kavel_list_remote_json(), built_in_list());
    // One request for each of the two contents, and one for the listing after the loop, whose
    // cache file the last unlink had removed.
    EXPECT_EQ(index_requests(), 3u);
}

TEST_F(release_cache, refresh_downloads_even_when_the_cache_is_fresh) {
    // The padding takes the text past 32 bytes. A shorter one would be refreshed by the plain
    // listing too, and the first check below would fail.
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

TEST_F(release_cache, failed_refresh_keeps_the_fresh_cache_as_it_was) {
    const std::string fresh = R"([{"version":"3.11.0","fresh":true,"padding":"........"}])";
    write_file(cache(), fresh);
    // A minute is well within the day, so the cache stays fresh, yet it is long enough for a
    // rewritten file to show a different modification time.
    age_entry(cache(), 60);
    const std::time_t modified = mtime_of(cache());
    serve_index("gone", 404);

    EXPECT_EQ(kavel_refresh_remote_json(), fresh);
    EXPECT_LAST_ERROR("HTTP response code: %ld", 404L);
    EXPECT_EQ(read_file(cache()), fresh);
    EXPECT_EQ(mtime_of(cache()), modified);
    expect_no_leftovers();
}

// A reader that opened the old list keeps it whole: the new one is renamed
// into place, never written over the old.
TEST_F(release_cache, refresh_replaces_the_cache_without_tearing_it) {
    const std::string old_list = std::string(60000, 'o');
    write_file(cache(), old_list);
    age_entry(cache(), 86400);
    // The stream is opened before the refresh and read after it. It stays attached to the old
    // file, which lives on until the stream closes; had the new list been written into the same
    // file, the reader would have found the new bytes.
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

// Offline, a cache file that is a FIFO (a reader would wait for a writer
// for ever) or a link to a device without end is never waited for: the
// built-in list answers and takes its place.
TEST_F(release_cache, a_cache_that_is_no_regular_file_is_never_waited_for) {
    kavel::test::use_closed_port_mirror(environment);
    struct odd_case {
        const char *name;
        // These functions return nothing because the ASSERT macros leave a function with a plain
        // return, which does not compile where a value is due.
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
    const std::string built_in = kavel_builtin_releases_json();
    for (const auto &c : k_cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left, whatever its type. For a symbolic link this removes
        // the link itself and not the device behind it.
        std::filesystem::remove_all(cache());
        c.make(cache());
        // The listing runs in a child so that a blocking open or an endless read ends as a failed
        // wait after 30 seconds and does not hang the whole test run.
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
            // A rename cannot put a regular file in the place of a directory, so here the built-in
            // list is returned but not stored.
            EXPECT_TRUE(std::filesystem::is_directory(cache()));
        }
    }
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/zero"));  // untouched
}

}  // namespace
