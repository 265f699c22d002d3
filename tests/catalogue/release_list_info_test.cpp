// Where a release list came from (kavel_release_list_info_json), and how
// long a list from the built-in table holds back the release index.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "catalogue/release_cache.h"
#include "core/python_site.h"
#include "kavel.h"
#include "support/closed_port.h"
#include "support/entry_lock.h"
#include "support/file_tree.h"
#include "support/http_server.h"
#include "support/scoped_env.h"
#include "support/storage_fixture.h"

namespace {

using kavel::test::age_entry;
using kavel::test::read_file;
using kavel::test::scoped_env;
using kavel::test::write_file;

// Without the query: expected() appends "?format=json" to build the index_url that the info must
// report.
constexpr const char *k_index_path = "/api/v2/downloads/release/";
// Paired with index_list(), which spells out the record the library makes of this one entry:
// "Python 3.13.1" becomes version "3.13.1", and a download address is added. Change the two
// together.
constexpr const char *k_good_index =
    R"([{"name":"Python 3.13.1","release_date":"2024-12-03","pre_release":false}])";
// Compared as raw text, so the order of the keys and the absence of spaces count too.
constexpr const char k_none[] =
    R"({"source":"none","origin":null,"index_url":null,"cache_file":null,)"
    R"("cache_age_seconds":null,"retry_in_seconds":null,"failure":null,"answered":null})";

// Points the library at a local index server and reads back both the list and the info about it.
// The ages depend on the clock, so tests either compare them as ranges or strip them with
// without_ages() before comparing the rest with expected().
class release_list_info : public kavel::test::storage_fixture {
   protected:
    // Worked out anew at each call, so it follows the mirror in force: inside a test that
    // overrides KAVEL_PYTHON_MIRROR it names a different file.
    std::string cache() const {
        return root() + "/" + kavel::release_cache_name(kavel::python_site_origin());
    }
    // A running total for the whole test. Tests that loop take it before a call and compare the
    // difference.
    std::size_t requests() const { return server.requests().size(); }
    // Parsing loses the order of the keys, so the tests of the exact text compare the raw string
    // instead.
    nlohmann::json info() const { return nlohmann::json::parse(kavel_release_list_info_json()); }
    std::string index_list() const {
        return R"([{"version":"3.13.1","release_date":"2024-12-03","lts":true,"download_url":")" +
               server.origin() + R"(/ftp/python/3.13.1/python-3.13.1-embed-amd64.zip"}])";
    }
    // What the info says beyond the ages, which move with the clock.
    static nlohmann::json without_ages(nlohmann::json info) {
        // The parameter is a copy, so the caller's object keeps its ages for the range checks that
        // follow.
        info.erase("cache_age_seconds");
        info.erase("retry_in_seconds");
        return info;
    }
    // Leaves out the two ages, so compare it only with what without_ages() returns. An absent
    // failure or answer stays as an explicit null, because an object lacking the key would not
    // compare equal.
    nlohmann::json expected(const char *source, std::optional<std::string> failure,
                            std::optional<bool> answered) const {
        nlohmann::json out = {{"source", source},
                              {"origin", server.origin()},
                              {"index_url", server.origin() + k_index_path + "?format=json"},
                              {"cache_file", cache()},
                              {"failure", nullptr},
                              {"answered", nullptr}};
        if (failure) out["failure"] = *failure;
        if (answered) out["answered"] = *answered;
        return out;
    }

    // Must stay above mirror: members are built in the order of declaration, and mirror's
    // initializer calls server.origin().
    kavel::test::http_server server;
    scoped_env mirror{"KAVEL_PYTHON_MIRROR", server.origin()};
};

// Cleanup drops the recorded info as well: after one successful listing the text differs from
// k_none, and after kavel_cleanup() it is k_none again.
TEST_F(release_list_info, says_none_before_any_listing_and_after_cleanup) {
    EXPECT_STREQ(kavel_release_list_info_json(), k_none);
    server.serve(k_index_path, k_good_index);
    kavel_list_remote_json();
    EXPECT_STRNE(kavel_release_list_info_json(), k_none);
    kavel_cleanup();
    EXPECT_STREQ(kavel_release_list_info_json(), k_none);
}

// The whole text, for a list the index gave after a cache of a week.
TEST_F(release_list_info, is_compact_json_in_a_fixed_order) {
    server.serve(k_index_path, k_good_index);
    write_file(cache(), std::string(40, 'x'));
    // The age counts whole seconds. If the clock ticks during the listing, 604800 may have become
    // 604801, so that attempt is dropped and another made.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Needed in every attempt, since the listing before it left a new list in the cache, which
        // would be fresh and keep the index from being asked.
        age_entry(cache(), 7 * 86400);
        const std::time_t before = std::time(nullptr);
        EXPECT_EQ(std::string(kavel_list_remote_json()), index_list());
        if (std::time(nullptr) != before) continue;  // the age moved on
        // The age is that of the cache as the call found it, 7 * 86400 = 604800, although the new
        // list has replaced that file by now.
        EXPECT_EQ(std::string(kavel_release_list_info_json()),
                  R"({"source":"index","origin":")" + server.origin() + R"(","index_url":")" +
                      server.origin() +
                      R"(/api/v2/downloads/release/?format=json","cache_file":")" + cache() +
                      R"(","cache_age_seconds":604800,"retry_in_seconds":null,"failure":null,)"
                      R"("answered":true})");
        return;
    }
    FAIL() << "the clock moved during every attempt";
}

// One row: the state of the cache and the server before a call, then what the info must say after
// it. The source also decides which list the call must return.
struct source_case {
    const char *name;
    std::optional<std::string> cache;  // written before the call, nullopt: none
    std::time_t cache_age;
    std::function<void(kavel::test::http_server &)> serve;
    bool refresh;  // kavel_refresh_remote_json rather than kavel_list_remote_json
    const char *source;
    std::optional<std::string> failure;
    std::optional<bool> answered;
    bool requested;
};

TEST_F(release_list_info, names_the_source_the_failure_and_whether_a_server_answered) {
    // The extra keys are not ones the library writes, so getting this text back unchanged shows
    // that a cached list is passed on as it stands.
    const std::string old_list = R"([{"version":"3.11.0","old":true,"padding":"....."}])";
    const auto index = [](kavel::test::http_server &s) { s.serve(k_index_path, k_good_index); };
    const auto status = [](int code) {
        // Captures by value, because the returned handler outlives the parameter.
        return [code](kavel::test::http_server &s) { s.serve(k_index_path, "gone", code); };
    };
    const auto body = [](const char *text) {
        return [text](kavel::test::http_server &s) { s.serve(k_index_path, text); };
    };
    // A cache of 60 seconds is fresh, one of 2 * 86400 = 172800 is stale. A failed request falls
    // back to the stale cache if there is one, otherwise to the built-in table. Any HTTP reply
    // counts as an answer, even a 404 or an unusable body.
    const source_case k_cases[] = {
        {"fresh cache", old_list, 60, index, false, "cache", std::nullopt, std::nullopt, false},
        {"fresh cache, refresh", old_list, 60, index, true, "index", std::nullopt, true, true},
        {"stale cache", old_list, 2 * 86400, index, false, "index", std::nullopt, true, true},
        {"no cache", std::nullopt, 0, index, false, "index", std::nullopt, true, true},
        {"stale cache, 404", old_list, 2 * 86400, status(404), false, "cache",
         "HTTP response code: 404", true, true},
        {"no cache, 500", std::nullopt, 0, status(500), false, "builtin", "HTTP response code: 500",
         true, true},
        {"not JSON", std::nullopt, 0, body("<html>"), false, "builtin",
         "The release index is not standard JSON", true, true},
        {"not an array", std::nullopt, 0, body(R"({"results":[]})"), false, "builtin",
         "The release index is not a JSON array", true, true},
        {"no release", std::nullopt, 0, body("[]"), false, "builtin",
         "The release index lists no final Python 3 release", true, true},
    };
    // The rows share one root and one server. Without removing the cache left by the row before,
    // "no cache" would find the fresh list of "stale cache" and send no request.
    for (const auto &c : k_cases) {
        SCOPED_TRACE(c.name);
        ::unlink(cache().c_str());
        if (c.cache) {
            write_file(cache(), *c.cache);
            age_entry(cache(), c.cache_age);
        }
        c.serve(server);
        const std::size_t before = requests();
        const std::time_t started = std::time(nullptr);

        const std::string listed =
            c.refresh ? kavel_refresh_remote_json() : kavel_list_remote_json();
        const std::time_t ended = std::time(nullptr);
        EXPECT_EQ(requests(), before + (c.requested ? 1u : 0u));
        const nlohmann::json got = info();
        EXPECT_EQ(without_ages(got), expected(c.source, c.failure, c.answered));
        // A range, since the clock may tick during the call: for a cache aged 60 and a call
        // spanning one tick, 60 and 61 both pass.
        if (c.cache) {
            EXPECT_GE(got["cache_age_seconds"].get<long long>(), c.cache_age);
            EXPECT_LE(got["cache_age_seconds"].get<long long>(), c.cache_age + (ended - started));
        } else {
            EXPECT_TRUE(got["cache_age_seconds"].is_null());
        }
        const std::string source = c.source;
        if (source == "builtin") {
            EXPECT_EQ(listed, std::string(kavel_builtin_releases_json()));
            // Only a built-in list carries a retry time; a stale cache served after a failure has
            // null here, as the other branch checks.
            EXPECT_EQ(got["retry_in_seconds"], 600);
        } else {
            EXPECT_TRUE(got["retry_in_seconds"].is_null());
            // Dereferencing is sound because every row whose source is "cache" also supplies one.
            EXPECT_EQ(listed, source == "index" ? index_list() : *c.cache);
        }
    }
}

TEST_F(release_list_info, a_server_that_was_never_reached_did_not_answer) {
    // Overrides the fixture's mirror for this test, so the server that is running gets no part in
    // it.
    const scoped_env closed("KAVEL_PYTHON_MIRROR", kavel::test::closed_port_origin());
    const std::string listed = kavel_list_remote_json();
    EXPECT_EQ(listed, std::string(kavel_builtin_releases_json()));
    const nlohmann::json got = info();
    EXPECT_EQ(got["source"], "builtin");
    EXPECT_EQ(got["failure"], "curl failed: Couldn't connect to server");
    // False, not null: a request was tried and got no reply. Null is for calls that made no
    // request.
    EXPECT_EQ(got["answered"], false);
    EXPECT_EQ(got["origin"], std::getenv("KAVEL_PYTHON_MIRROR"));
}

// A built-in list in the cache answers for 600 seconds only; then the index
// is asked again, and a reachable one replaces it.
struct retry_case {
    std::time_t age;
    bool asks_the_index;
};
// The limit is exclusive: at exactly 600 the index is asked. 590 leaves ten seconds for the call
// itself to run. A negative age is a stamp in the future, and an hour ahead does not count as
// fresh.
constexpr retry_case k_retries[] = {
    {0, false}, {300, false}, {590, false}, {600, true}, {3600, true}, {-3600, true},
};

TEST_F(release_list_info, a_built_in_list_holds_back_a_reachable_index_600_seconds_at_most) {
    server.serve(k_index_path, k_good_index);
    for (const auto &c : k_retries) {
        SCOPED_TRACE(c.age);
        // Written anew each round, as a round that asks the index replaces it. The library reports
        // "builtin" for this file though the test wrote it, so the source is told from the cache
        // and not from an earlier failure.
        write_file(cache(), kavel_builtin_releases_json());
        age_entry(cache(), c.age);
        const std::size_t before = requests();
        const std::time_t started = std::time(nullptr);

        const std::string listed = kavel_list_remote_json();
        const std::time_t ended = std::time(nullptr);
        const nlohmann::json got = info();
        EXPECT_EQ(requests() - before, c.asks_the_index ? 1u : 0u);
        if (c.asks_the_index) {
            EXPECT_EQ(listed, index_list());
            EXPECT_EQ(read_file(cache()), index_list());
            EXPECT_EQ(got["source"], "index");
        } else {
            EXPECT_EQ(listed, std::string(kavel_builtin_releases_json()));
            EXPECT_EQ(got["source"], "builtin");
            // What is left of the interval: at age 300 it is 300, or 299 if the clock ticked
            // during the call.
            EXPECT_LE(got["retry_in_seconds"].get<long long>(), 600 - c.age);
            EXPECT_GE(got["retry_in_seconds"].get<long long>(), 600 - c.age - (ended - started));
            // The list came from the cache without a request, so there is neither a failure nor an
            // answer to report.
            EXPECT_TRUE(got["failure"].is_null());
            EXPECT_TRUE(got["answered"].is_null());
        }
    }
}

// Offline, the built-in list keeps the calls from waiting each time: one
// request every 600 seconds, and the list written again after each.
TEST_F(release_list_info, offline_the_index_is_asked_once_per_retry_interval) {
    server.serve(k_index_path, "down", 503);
    EXPECT_EQ(std::string(kavel_list_remote_json()), std::string(kavel_builtin_releases_json()));
    // Answered from the table that the first call cached, hence still one request.
    EXPECT_EQ(kavel_list_remote_json(), std::string(kavel_builtin_releases_json()));
    EXPECT_EQ(requests(), 1u);
    // Ends the interval without waiting. The next failed request writes the table again, which
    // starts a full 600 seconds.
    age_entry(cache(), 600);
    EXPECT_EQ(kavel_list_remote_json(), std::string(kavel_builtin_releases_json()));
    EXPECT_EQ(requests(), 2u);
    EXPECT_EQ(info()["retry_in_seconds"], 600);
    EXPECT_EQ(kavel_list_remote_json(), std::string(kavel_builtin_releases_json()));
    EXPECT_EQ(requests(), 2u);
}

// The kernel may stamp a file just written a second ahead of time(): such a
// built-in list still holds back the index; one from further ahead does not.
TEST_F(release_list_info, a_built_in_list_stamped_a_moment_ahead_is_fresh) {
    server.serve(k_index_path, "down", 503);
    kavel_list_remote_json();
    ASSERT_EQ(requests(), 1u);
    age_entry(cache(), -1);
    kavel_list_remote_json();
    EXPECT_EQ(requests(), 1u);
    // Capped at the interval: 600 less an age of -1 would give 601.
    EXPECT_EQ(info()["retry_in_seconds"], 600);
    age_entry(cache(), -3600);
    kavel_list_remote_json();
    EXPECT_EQ(requests(), 2u);
}

// A configuration error has no fallback: the list is empty rather than the built-in table, and no
// origin, address or cache file is named.
TEST_F(release_list_info, an_unusable_mirror_lists_nothing_and_says_why) {
    const scoped_env bad("KAVEL_PYTHON_MIRROR", "ftp://127.0.0.1:21");
    EXPECT_STREQ(kavel_list_remote_json(), "[]");
    EXPECT_EQ(std::string(kavel_release_list_info_json()),
              R"({"source":"none","origin":null,"index_url":null,"cache_file":null,)"
              R"("cache_age_seconds":null,"retry_in_seconds":null,)"
              R"("failure":"KAVEL_PYTHON_MIRROR is not a usable origin: ftp://127.0.0.1:21",)"
              R"("answered":null})");
    EXPECT_EQ(kavel_last_error_category(), KAVEL_ERROR_CONFIGURATION);
    EXPECT_EQ(requests(), 0u);
}

// Where the cache cannot be written (here a root that does not exist, read
// without creating it), the built-in list holds back nothing: the index is
// asked for again at the next call.
TEST_F(release_list_info, a_list_that_cannot_be_cached_is_asked_for_again_at_once) {
    server.serve(k_index_path, "down", 503);
    const std::string missing = root() + "/missing";
    ASSERT_EQ(kavel_init_root(missing.c_str(), KAVEL_ROOT_READ_ONLY), 0);
    for (std::size_t call = 1; call <= 2; ++call) {
        SCOPED_TRACE(call);
        EXPECT_EQ(std::string(kavel_list_remote_json()),
                  std::string(kavel_builtin_releases_json()));
        // The call number is also the expected total, so each call must have sent exactly one
        // request.
        EXPECT_EQ(requests(), call);
        EXPECT_EQ(info()["source"], "builtin");
        // Zero rather than null: the list is the built-in one, but no cached copy delays the next
        // request.
        EXPECT_EQ(info()["retry_in_seconds"], 0);
    }
    // Listing under a read-only root must not create the directory as a side effect.
    EXPECT_FALSE(kavel::test::exists(missing));
}

}  // namespace
