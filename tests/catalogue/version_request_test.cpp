// Version requests through the C interface: the shared tables of cases in
// tests/data, and resolution against a release cache and installed
// versions made in a temporary storage root.
#include "catalogue/version_request.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "catalogue/release_cache.h"
#include "core/python_site.h"
#include "core/state.h"
#include "kavel.h"
#include "support/file_tree.h"
#include "support/http_server.h"
#include "support/storage_fixture.h"
#include "support/storage_tree.h"

using kavel::test::fake_install;
using kavel::test::http_server;
using kavel::test::make_active;
using kavel::test::write_file;
using nlohmann::json;

namespace {

// A table of tests/data, which the other hosts' tests read as well.
json shared_table(const char *name) {
    std::ifstream file(std::string(KAVEL_TEST_DATA_DIR) + "/" + name);
    EXPECT_TRUE(file.is_open()) << name;
    // With exceptions off, text that does not parse gives a discarded value, which is no array.
    // The check below then fails the test, and the empty array returned leaves the caller's loop
    // nothing to run. EXPECT is used throughout because ASSERT cannot return from a function that
    // has a result.
    json table = json::parse(file, nullptr, /*allow_exceptions=*/false);
    EXPECT_TRUE(table.is_array() && !table.empty()) << name << " is no table of cases";
    return table.is_array() ? table : json::array();
}

// The quotes keep surrounding blanks and an empty request visible in a trace: " 3.14 " shows as '
// 3.14 '.
std::string shown(const std::string &request) {
    return "'" + request + "'";
}

TEST(request_matches, answers_every_row_of_the_shared_table) {
    for (const json &row : shared_table("request_cases.json")) {
        const std::string request = row.at("request");
        const std::string version = row.at("version");
        SCOPED_TRACE(shown(request) + " " + shown(version));
        // The answer has three values: 1 for a match, 0 for none and -1 for a refused request.
        // Comparing with 1 or 0 exactly makes a row fail if its request is refused, which a plain
        // truth test would take for a match.
        EXPECT_EQ(kavel_request_matches(request.c_str(), version.c_str()),
                  row.at("matches").get<bool>() ? 1 : 0);
    }
}

TEST(describe_request, describes_every_form_of_the_shared_table) {
    for (const json &row : shared_table("request_forms.json")) {
        const std::string request = row.at("request");
        SCOPED_TRACE(shown(request));
        const std::string description = kavel_describe_request_json(request.c_str());
        // A null in the table marks a request that must be refused. The message and category are
        // checked before kavel_request_matches runs, since that call leaves a message of its own
        // when it refuses and would hide one that the description failed to set.
        if (row.at("describes").is_null()) {
            EXPECT_EQ(description, "null");
            EXPECT_LAST_ERROR("not a version request: %s", request.c_str());
            EXPECT_EQ(kavel_last_error_category(), KAVEL_ERROR_INVALID_ARGUMENT);
            EXPECT_EQ(kavel_request_matches(request.c_str(), "3.12.6"), -1);
        } else {
            // Compared as parsed values, so member order and spacing do not count here; the next
            // test pins the exact bytes.
            EXPECT_EQ(json::parse(description), row.at("describes"));
        }
    }
}

TEST(describe_request, writes_compact_json_in_a_fixed_member_order) {
    // Normalising drops the leading blank, the py prefix and the trailing .x, so what is left
    // names two numbers and is not exact. A v before three numbers goes too, but "3.12.6" is then
    // exact.
    EXPECT_STREQ(kavel_describe_request_json(" py3.12.x"),
                 R"({"kind":"version","text":"3.12","exact":false})");
    EXPECT_STREQ(kavel_describe_request_json(">= 3.10, <3.13"),
                 R"({"kind":"specifier","text":">=3.10,<3.13","exact":false})");
    EXPECT_STREQ(kavel_describe_request_json("v3.12.6"),
                 R"({"kind":"version","text":"3.12.6","exact":true})");
}

TEST(request_matches, null_request_is_refused_and_null_version_satisfies_nothing) {
    // Starts from a cleaned-up library, so that the empty message and the zero s_initialized
    // checked below do not depend on what ran earlier in the process.
    kavel_cleanup();
    // A missing version is an ordinary answer of 0, even for "latest"; only a missing request is
    // an error.
    EXPECT_EQ(kavel_request_matches("3.12", nullptr), 0);
    EXPECT_EQ(kavel_request_matches("latest", nullptr), 0);
    EXPECT_STREQ(kavel_last_error(), "") << "an answer leaves no message";
    EXPECT_EQ(kavel_request_matches(nullptr, "3.12.6"), -1);
    EXPECT_LAST_ERROR("not a version request: %s", "");
    EXPECT_STREQ(kavel_describe_request_json(nullptr), "null");
    // Checked last, so that it covers the answers and the refusals above alike.
    EXPECT_EQ(kavel::s_initialized, 0) << "requests are read without the storage tree";
}

TEST(request_matches, an_answer_leaves_an_earlier_message_in_place) {
    // Sets the message that the three successful calls after it must leave in place. Callers
    // therefore have to judge a call by its result: a message may belong to an earlier one.
    EXPECT_EQ(kavel_request_matches("3.1x", "3.1.5"), -1);
    EXPECT_EQ(kavel_request_matches("3.1", "3.1.5"), 1);
    // Versions compare number by number and not as text: "3.1" is a prefix of "3.12.0", but 1 is
    // not 12.
    EXPECT_EQ(kavel_request_matches("3.1", "3.12.0"), 0);
    EXPECT_STREQ(kavel_describe_request_json("3.1"),
                 R"({"kind":"version","text":"3.1","exact":false})");
    EXPECT_LAST_ERROR("not a version request: %s", "3.1x");
}

// Releases in a fresh release cache of a mirror on 127.0.0.1 that serves
// nothing unless a test says so; installed versions as bare directories.
class resolve_request : public kavel::test::storage_fixture {
   protected:
    void SetUp() override {
        // The mirror has to be set before cache() is called below, because the name of the cache
        // file is derived from the origin in use. A list written under another origin's name would
        // not be found by the calls under test.
        server.use_as_python_mirror(environment);
        storage_fixture::SetUp();
        write_file(cache(), release_list({"3.13.1", "3.13.0", "3.12.9", "3.12.8", "3.11.10",
                                          "3.11.9", "3.10.16", "3.9.21"}));
        // The names are chosen to tell the sources apart: 3.12.8 is listed too but older than the
        // listed 3.12.9, 3.11.4 is not listed at all, and 3.12.6-custom must not pass for 3.12.6.
        for (const char *name : {"3.12.8", "3.11.4", "3.12.6-custom"}) fake_install(root(), name);
    }

    std::string cache() const {
        return root() + "/" + kavel::release_cache_name(kavel::python_site_origin());
    }
    // Builds the cache text with an entry for each version, in the order given. The download
    // addresses use the reserved .invalid domain, which never resolves, so no archive can be
    // fetched through them.
    static std::string release_list(const std::vector<std::string> &versions) {
        json list = json::array();
        for (const std::string &version : versions)
            list.push_back({{"version", version},
                            {"release_date", "2025-01-01"},
                            {"lts", true},
                            {"download_url", "https://example.invalid/" + version}});
        return list.dump();
    }

    // GoogleTest makes a new fixture object for each test, so the requests counted in one test do
    // not include those of another.
    http_server server;

   private:
};

// A row sets either picked or message and leaves the other null; the loop that reads the table
// chooses its checks by picked alone.
struct resolve_case {
    const char *request;
    int where;
    const char *picked;   // nullptr: fails with message
    const char *message;  // formatted with request
};

// Numbers are compared as numbers, so 3.11.10 beats 3.11.9. "~=3.10.2" stays within 3.10 and takes
// 3.10.16, "~3.11" stays within 3.11, but "^3.11" reaches 3.13.1. KAVEL_RESOLVE_INSTALL prefers an
// installed match and turns to the releases when there is none, with two exceptions: "latest"
// gives 3.13.1 although 3.12.8 is installed, and a version named in full comes back even when it
// is neither installed nor listed. "~=3.9.30" fails because the only listed 3.9 release is 3.9.21.
constexpr resolve_case k_resolve_cases[] = {
    {"latest", KAVEL_RESOLVE_RELEASES, "3.13.1", nullptr},
    {"3.12", KAVEL_RESOLVE_RELEASES, "3.12.9", nullptr},
    {"py3.11", KAVEL_RESOLVE_RELEASES, "3.11.10", nullptr},
    {">=3.10,<3.13", KAVEL_RESOLVE_RELEASES, "3.12.9", nullptr},
    {"~=3.10.2", KAVEL_RESOLVE_RELEASES, "3.10.16", nullptr},
    {"!=3.13.*", KAVEL_RESOLVE_RELEASES, "3.12.9", nullptr},
    {"^3.11", KAVEL_RESOLVE_RELEASES, "3.13.1", nullptr},
    {"~3.11", KAVEL_RESOLVE_RELEASES, "3.11.10", nullptr},
    {"3.12.8", KAVEL_RESOLVE_RELEASES, "3.12.8", nullptr},
    {"3.1", KAVEL_RESOLVE_RELEASES, nullptr, "no release matches %s"},  // not 3.13 or 3.12
    {"3.12.7", KAVEL_RESOLVE_RELEASES, nullptr, "no release matches %s"},
    {" 3.14 ", KAVEL_RESOLVE_RELEASES, nullptr, "no release matches %s"},

    {"latest", KAVEL_RESOLVE_INSTALLED, "3.12.8", nullptr},  // newer than 3.12.6-custom
    {"3.12", KAVEL_RESOLVE_INSTALLED, "3.12.8", nullptr},
    {"<3.12", KAVEL_RESOLVE_INSTALLED, "3.11.4", nullptr},
    {"3.11.4", KAVEL_RESOLVE_INSTALLED, "3.11.4", nullptr},
    {"3.12.6", KAVEL_RESOLVE_INSTALLED, nullptr, "no installed version matches %s"},
    {"3.13", KAVEL_RESOLVE_INSTALLED, nullptr, "no installed version matches %s"},

    {"3.12", KAVEL_RESOLVE_INSTALL, "3.12.8", nullptr},  // installed, though 3.12.9 is out
    {"3.11", KAVEL_RESOLVE_INSTALL, "3.11.4", nullptr},  // installed, not listed
    {"latest", KAVEL_RESOLVE_INSTALL, "3.13.1", nullptr},
    {"3.13", KAVEL_RESOLVE_INSTALL, "3.13.1", nullptr},
    {">=3.13,<3.14", KAVEL_RESOLVE_INSTALL, "3.13.1", nullptr},
    {"3.12.7", KAVEL_RESOLVE_INSTALL, "3.12.7", nullptr},  // named in full, as it stands
    {"python3.9.99", KAVEL_RESOLVE_INSTALL, "3.9.99", nullptr},
    {"3.14", KAVEL_RESOLVE_INSTALL, nullptr, "no release matches %s"},
    {"~=3.9.30", KAVEL_RESOLVE_INSTALL, nullptr, "no release matches %s"},

    {"3.1x", KAVEL_RESOLVE_RELEASES, nullptr, "not a version request: %s"},
    {"", KAVEL_RESOLVE_INSTALLED, nullptr, "not a version request: %s"},
    {"3.12/../x", KAVEL_RESOLVE_INSTALL, nullptr, "not a version request: %s"},
    {">=3.10,", KAVEL_RESOLVE_INSTALL, nullptr, "not a version request: %s"},
};

TEST_F(resolve_request, picks_the_newest_match_where_it_is_asked_to_look) {
    for (const resolve_case &c : k_resolve_cases) {
        SCOPED_TRACE(shown(c.request) + " where " + std::to_string(c.where));
        // Building a std::string from the result relies on a failed call returning an empty text
        // and not a null pointer.
        const std::string picked = kavel_resolve_request(c.request, c.where);
        if (c.picked) {
            EXPECT_EQ(picked, c.picked) << kavel_last_error();
            continue;
        }
        EXPECT_EQ(picked, "");
        EXPECT_LAST_ERROR(c.message, c.request);
        // The category follows from the message: a malformed request is an invalid argument, while
        // a well-formed one that nothing satisfies is KAVEL_ERROR_NO_MATCH.
        const bool refused = std::string(c.message).starts_with("not a version request");
        EXPECT_EQ(kavel_last_error_category(),
                  refused ? KAVEL_ERROR_INVALID_ARGUMENT : KAVEL_ERROR_NO_MATCH);
    }
    EXPECT_TRUE(server.requests().empty()) << "a fresh release cache answers every case";
}

TEST_F(resolve_request, a_version_named_exactly_wins_over_newer_matches) {
    // A directory named with two numbers only, so "3.12" is both the full name of an installed
    // version and a pattern that 3.12.8 matches.
    fake_install(root(), "3.12");
    EXPECT_STREQ(kavel_resolve_request("3.12", KAVEL_RESOLVE_INSTALLED), "3.12");
    EXPECT_STREQ(kavel_resolve_request("3.12", KAVEL_RESOLVE_INSTALL), "3.12");
    // A specifier is not a name, so the newest match wins here as usual.
    EXPECT_STREQ(kavel_resolve_request(">=3.12", KAVEL_RESOLVE_INSTALLED), "3.12.8");
}

TEST_F(resolve_request, refuses_a_null_request_and_an_unknown_place) {
    EXPECT_STREQ(kavel_resolve_request(nullptr, KAVEL_RESOLVE_INSTALL), "");
    EXPECT_LAST_ERROR("not a version request: %s", "");
    // The request is valid in each round, so the refusal can only come from the place.
    for (const int where : {-1, 3, 7}) {
        SCOPED_TRACE(where);
        EXPECT_STREQ(kavel_resolve_request("3.12", where), "");
        // The message is formatted with %ld, which needs a long; an int passed through variable
        // arguments would not match it.
        EXPECT_LAST_ERROR("Unknown place to resolve in: %ld", static_cast<long>(where));
        EXPECT_EQ(kavel_last_error_category(), KAVEL_ERROR_INVALID_ARGUMENT);
    }
}

TEST_F(resolve_request, leaves_the_texts_of_the_lists_and_the_current_version_alone) {
    make_active(root(), "3.11.4");
    // Both the pointer and a copy of the text are kept: the pointer shows whether the buffer was
    // replaced, the copy whether its contents changed.
    const char *releases = kavel_list_remote_json();
    const std::string releases_text = releases;
    const char *installed = kavel_list_installed_json();
    const std::string installed_text = installed;
    const char *current = kavel_get_current_version();
    make_active(root(), "3.12.8");  // on disk only: the library has not read it

    // Failures come first and successes after, in all three places, because either path could
    // touch the kept buffers.
    for (const int where : {KAVEL_RESOLVE_RELEASES, KAVEL_RESOLVE_INSTALLED, KAVEL_RESOLVE_INSTALL})
        EXPECT_STREQ(kavel_resolve_request("3.1x", where), "");
    EXPECT_STREQ(kavel_resolve_request("3.13", KAVEL_RESOLVE_RELEASES), "3.13.1");
    EXPECT_STREQ(kavel_resolve_request("3.11", KAVEL_RESOLVE_INSTALLED), "3.11.4");
    EXPECT_STREQ(kavel_resolve_request("3.13", KAVEL_RESOLVE_INSTALL), "3.13.1");

    EXPECT_EQ(kavel::s_remote_json_buf, releases);
    EXPECT_EQ(releases, releases_text);  // read after the calls: a freed text would show
    EXPECT_EQ(kavel::s_installed_json_buf, installed);
    EXPECT_EQ(installed, installed_text);
    // If a resolve had read the active version again, this text would have been replaced by 3.12.8
    // or freed.
    EXPECT_STREQ(current, "3.11.4");
}

TEST_F(resolve_request, the_text_lives_until_the_next_call_or_cleanup) {
    const char *picked = kavel_resolve_request("3.12", KAVEL_RESOLVE_RELEASES);
    // The caller gets the library's own buffer and not a copy, so a result needed after another
    // resolve has to be copied first.
    EXPECT_EQ(picked, kavel::s_resolved_request_buf);
    EXPECT_STREQ(picked, "3.12.9");
    EXPECT_STREQ(kavel_resolve_request("3.14", KAVEL_RESOLVE_RELEASES), "");
    EXPECT_EQ(kavel::s_resolved_request_buf, nullptr) << "a failed call frees the earlier text too";
    // Fills the buffer again. The failed call above left it null, so without this the check after
    // kavel_cleanup would pass whatever the cleanup did.
    kavel_resolve_request("3.12", KAVEL_RESOLVE_RELEASES);
    kavel_cleanup();
    EXPECT_EQ(kavel::s_resolved_request_buf, nullptr);
}

// A stale cache sends for the release index, and for nothing else: no
// request, whatever it holds, becomes part of an address.
TEST_F(resolve_request, a_stale_cache_fetches_only_the_release_index) {
    ::unlink(cache().c_str());
    server.serve("/api/v2/downloads/release/",
                 R"([{"name":"Python 3.13.2","release_date":"2025-02-04","pre_release":false},)"
                 R"({"name":"Python 3.14.0a4","release_date":"2025-01-14","pre_release":true},)"
                 R"({"name":"Python 3.11.11","release_date":"2024-12-03","pre_release":false}])");
    // No 3.13 is installed, so this call needs the release list and downloads it.
    EXPECT_STREQ(kavel_resolve_request(">=3.13,<3.14", KAVEL_RESOLVE_INSTALL), "3.13.2");
    EXPECT_STREQ(kavel_resolve_request("3.11", KAVEL_RESOLVE_RELEASES), "3.11.11");
    // The index has 3.14.0a4, but as a pre-release, and that does not satisfy "3.14".
    EXPECT_STREQ(kavel_resolve_request("3.14", KAVEL_RESOLVE_RELEASES), "");
    // Has to stop the test on failure, since front() on an empty list is undefined.
    ASSERT_EQ(server.requests().size(), 1u) << "the first call cached the index";
    EXPECT_EQ(server.requests().front().target, "/api/v2/downloads/release/?format=json");
}

// A cancel that stopped an earlier call, or was made while nothing ran,
// does not stop the index download a resolve makes.
TEST_F(resolve_request, a_cancel_made_before_it_cancels_nothing) {
    ::unlink(cache().c_str());
    server.serve("/api/v2/downloads/release/",
                 R"([{"name":"Python 3.13.2","release_date":"2025-02-04","pre_release":false}])");
    kavel_cancel();
    // With the cache gone this call must download, so a cancel still pending would stop it here.
    // 3.13.2 stands only in the served index, not in the list SetUp wrote.
    EXPECT_STREQ(kavel_resolve_request("3.13", KAVEL_RESOLVE_RELEASES), "3.13.2");
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(resolve_request, a_failed_index_download_answers_from_the_built_in_table) {
    ::unlink(cache().c_str());
    server.serve("/api/v2/downloads/release/", "unavailable", 503);
    // The call succeeds and still leaves the HTTP error as the last message, so a set message does
    // not mean that the resolve failed. 3.12.6 is in neither the removed cache nor the served
    // reply.
    EXPECT_STREQ(kavel_resolve_request("3.12", KAVEL_RESOLVE_RELEASES), "3.12.6");
    EXPECT_LAST_ERROR("HTTP response code: %ld", 503L);
}

TEST_F(resolve_request, an_unusable_mirror_fails_what_needs_the_release_list) {
    // Set after SetUp, so the test also needs each resolve to look at the variable anew.
    environment.set(kavel::k_mirror_variable, "ftp://mirror.example");
    EXPECT_STREQ(kavel_resolve_request("3.12", KAVEL_RESOLVE_RELEASES), "");
    EXPECT_LAST_ERROR("KAVEL_PYTHON_MIRROR is not a usable origin: %s", "ftp://mirror.example");
    EXPECT_EQ(kavel_last_error_category(), KAVEL_ERROR_CONFIGURATION);
    // No 3.13 is installed, so this needs the list as well and fails on the same setting.
    EXPECT_STREQ(kavel_resolve_request("3.13", KAVEL_RESOLVE_INSTALL), "");
    EXPECT_LAST_ERROR("KAVEL_PYTHON_MIRROR is not a usable origin: %s", "ftp://mirror.example");
    // Neither needs it: an installed match, and a release named in full.
    EXPECT_STREQ(kavel_resolve_request("3.12", KAVEL_RESOLVE_INSTALL), "3.12.8");
    EXPECT_STREQ(kavel_resolve_request("3.13.4", KAVEL_RESOLVE_INSTALL), "3.13.4");
}

TEST_F(resolve_request, a_release_cache_that_is_no_json_array_lists_nothing) {
    // Both texts contain a version that would match "3.12": one within an object, the other in an
    // array followed by stray words. Neither may be picked, and the built-in table must not step
    // in, or the answer would be 3.12.6.
    for (const char *text : {R"({"version":"3.12.9","note":"an object, not a list"})",
                             R"([{"version":"3.12.9"},{"version":"3.12.5"}] and more)"}) {
        SCOPED_TRACE(text);
        write_file(cache(), text);
        EXPECT_STREQ(kavel_resolve_request("3.12", KAVEL_RESOLVE_RELEASES), "");
        EXPECT_LAST_ERROR("no release matches %s", "3.12");
    }
    // Unusable entries are skipped one by one without spoiling the list. A version that is a
    // number, a bare string and an object without a version are passed over, which leaves 3.12.5
    // although 3.12.9 appears twice.
    write_file(cache(), R"([{"version":3.12},"3.12.9",{"version":"3.12.5"},{"name":"3.12.9"}])");
    EXPECT_STREQ(kavel_resolve_request("3.12", KAVEL_RESOLVE_RELEASES), "3.12.5");
}

}  // namespace
