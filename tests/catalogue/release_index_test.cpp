// The release index refresh: which elements become records and how, what
// makes an index unusable, its bounds, and a cancelled download.
#include "catalogue/release_index.h"

#include <gtest/gtest.h>
#include <valgrind/valgrind.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/release_list_fixture.h"
#include "core/python_site.h"
#include "kavel.h"
#include "support/entry_lock.h"
#include "support/fault_child.h"
#include "support/fault_server.h"
#include "support/file_tree.h"
#include "support/temp_dir.h"

using kavel::test::age_entry;
using kavel::test::exists;
using kavel::test::join_list;
using kavel::test::k_index_path;
using kavel::test::mtime_of;
using kavel::test::read_file;
using kavel::test::write_file;
using namespace std::chrono_literals;

namespace {

class release_index : public kavel::test::release_list_fixture {};

TEST_F(release_index, index_whose_root_is_not_an_array_leaves_the_cache_untouched) {
    // This text has 35 bytes, more than the 32 that freshness requires, so its age is what makes
    // it stale. The same text serves several tests below, and there too the ageing is what brings
    // about the request.
    const std::string stale = R"([{"version":"3.11.0","stale":true}])";
    // All of these are well-formed JSON, so they are refused for the type of their root and not
    // for their syntax. The object even holds a release that would qualify if the search went
    // deeper.
    for (const char *index : {R"({"results":[{"name":"Python 3.12.6"}]})", R"("Python 3.12.6")",
                              "42", "null", "true"}) {
        SCOPED_TRACE(index);
        serve_index(index);
        write_file(cache(), stale);
        age_entry(cache(), 3 * 86400);
        const std::time_t modified = mtime_of(cache());

        EXPECT_EQ(kavel_list_remote_json(), stale);
        EXPECT_EQ(read_file(cache()), stale);
        EXPECT_EQ(mtime_of(cache()), modified);
        EXPECT_FALSE(exists(download_file()));
    }
}

TEST_F(release_index, index_where_nothing_qualifies_leaves_the_built_in_list) {
    for (const char *index : {"[]", R"([{"name":"Python 3.13.0rc2","pre_release":true},
                                        {"name":"Python 2.7.18","pre_release":false},
                                        {"name":"Python install manager 25.0","pre_release":false}])"}) {
        SCOPED_TRACE(index);
        serve_index(index);
        // This stale cache is not kept, unlike the one in the test above. An array without a
        // usable release is still a valid index and gives the list "[]", which is too short to be
        // returned, so the built-in list takes over.
        write_file(cache(), std::string(100, 'o'));
        age_entry(cache(), 86400);

        EXPECT_EQ(kavel_list_remote_json(), built_in_list());
        EXPECT_EQ(read_file(cache()), built_in_list());
        expect_no_leftovers();
    }
}

TEST_F(release_index, index_elements_are_filtered_and_shaped) {
    // The version has 6 + 150 characters, which makes the archive address longer than 255 bytes
    // while the version itself is still written whole.
    const std::string long_version = "3.12.6" + std::string(150, 'z');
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
    const std::string whole_long_url = archive_url(long_version);
    // Written out by hand because the address is cut to its first 255 bytes, while the version and
    // the closing of the record remain complete.
    const std::string long_record = R"({"version":")" + long_version +
                                    R"(","release_date":"2024-09-07","lts":true,"download_url":")" +
                                    whole_long_url.substr(0, 255) + R"("})";
    // Makes sure the address really exceeds the limit; with a shorter one the cut would not be
    // exercised.
    ASSERT_GT(whole_long_url.size(), 255u);

    // The records keep the order of the index and are not sorted. A date that is missing, empty or
    // not a string becomes "unknown", a shorter one such as "2023" stays, and a longer one is cut
    // to 10 bytes: "2019-12", the control character and "18" make exactly 7 + 1 + 2.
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

TEST_F(release_index, index_that_is_not_strict_json_is_refused_whole) {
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
        SCOPED_TRACE(testing::PrintToString(text));
        ::unlink(cache().c_str());
        // The unlink before this is needed because a refused index leaves the built-in list in the
        // cache. That file would be fresh in the next pass, and the next text would never be
        // requested.
        serve_index(text);

        EXPECT_EQ(kavel_list_remote_json(), built_in_list());
        EXPECT_FALSE(exists(download_file()));
    }
}

// A release date cut after 10 bytes, inside a character, cannot be written
// as JSON: the refresh writes nothing rather than an invalid list.
TEST_F(release_index, text_cut_inside_a_character_writes_no_invalid_list) {
    const std::string stale = R"([{"version":"3.11.0","stale":true}])";
    write_file(cache(), stale);
    age_entry(cache(), 86400);
    // "2024-09-0" takes 9 bytes and the accented letter two, so a cut after 10 bytes keeps just
    // the first half of the letter.
    serve_index(R"([{"name":"Python 3.12.6","release_date":"2024-09-0é"}])");

    EXPECT_EQ(kavel_list_remote_json(), stale);
    EXPECT_EQ(read_file(cache()), stale);
}

// The release index as the web site serves it, several hundred releases of
// Python 2 and 3 with their pre-releases.
TEST_F(release_index, realistic_index_keeps_the_final_python_3_releases) {
    struct series {
        // The final releases of a series run from micro 0 up to and including last_micro.
        int major, minor, last_micro;
    };
    constexpr series k_series[] = {
        {2, 0, 1},   {2, 1, 3},   {2, 2, 3},  {2, 3, 7},  {2, 4, 6},  {2, 5, 6},
        {2, 6, 9},   {2, 7, 18},  {3, 0, 1},  {3, 1, 5},  {3, 2, 6},  {3, 3, 7},
        {3, 4, 10},  {3, 5, 10},  {3, 6, 15}, {3, 7, 17}, {3, 8, 20}, {3, 9, 20},
        {3, 10, 15}, {3, 11, 10}, {3, 12, 7}, {3, 13, 1},
    };
    constexpr const char *k_pre_releases[] = {"a1", "a2", "a3",  "a4", "b1",
                                              "b2", "b3", "rc1", "rc2"};

    // The ordered variant writes the members in the order given here; the default one would sort
    // them by key.
    nlohmann::ordered_json index = nlohmann::ordered_json::array();
    std::vector<std::string> expected_records;
    int id = 1;
    // Adds one release to the index and, if it is a final release of Python 3, the matching record
    // to the expectation. Both grow in the same call, so the expected records follow the order of
    // the index.
    const auto add = [&](const std::string &version, int major, bool pre_release, bool published) {
        char date[32];
        // The date is derived from the running number and stays valid through the remainders:
        // month 1 to 12, day 1 to 28. The first release gets 2000-02-02T01:01:07Z.
        std::snprintf(date, sizeof date, "%04d-%02d-%02dT%02d:%02d:%02dZ", 2000 + id / 20,
                      1 + id % 12, 1 + id % 28, id % 24, id % 60, (id * 7) % 60);
        std::string slug = "python-" + version;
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
        // The published flag plays no part here: a release marked as unpublished is expected in
        // the list like any other.
        if (major == 3 && !pre_release) {
            // Skips the leading "3." and lets stoi stop at the next dot, so "3.12.6" gives 12. The
            // condition above guarantees the one-digit major version this relies on.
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
            // Micro 3 of every series that reaches it is marked as unpublished, so the index has
            // entries that would go missing if the refresh looked at that flag.
            add(feature + "." + std::to_string(micro), s.major, false, micro != 3);
            // After micros 1, 5, 9 and so on comes a release candidate of the next micro, for
            // instance 3.12.2rc1 after 3.12.1. These pre-releases stand between the final ones and
            // not just at the start of a series.
            if (micro % 4 == 1)
                add(feature + "." + std::to_string(micro + 1) + "rc1", s.major, true, true);
        }
    }
    // This entry is no pre-release, so its name alone has to keep it out of the list.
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
    ASSERT_GT(index.size(), 400u);
    // The fourteen series of Python 3 give 158 final releases. The bound guards against a change
    // to the tables that would leave too little to test.
    ASSERT_GT(expected_records.size(), 150u);
    serve_index(index.dump(2));

    const std::string expected = join_list(expected_records);
    EXPECT_EQ(kavel_list_remote_json(), expected);
    EXPECT_EQ(read_file(cache()), expected);
    // The comparison above is between texts; parsing the expected one shows that it is also valid
    // JSON with the right number of elements.
    EXPECT_EQ(nlohmann::json::parse(expected).size(), expected_records.size());
    EXPECT_EQ(index_requests(), 1u);

    // The next call within the day is answered by the cache.
    EXPECT_EQ(kavel_list_remote_json(), expected);
    EXPECT_EQ(index_requests(), 1u);
}

// Standard JSON has no NUL byte: wherever one stands, the index is refused
// whole and the stale cache is kept as it was.
TEST_F(release_index, index_with_a_nul_byte_keeps_the_stale_cache) {
    using namespace std::string_literals;
    const std::string index = R"([{"name":"Python 3.12.6","pre_release":false}])";
    // The s suffix makes std::string literals that keep their NUL bytes, where plain literals
    // would end at the first one. The first three texts have a complete array before the NUL, so a
    // reader that stops at the NUL would accept them.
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
        age_entry(cache(), 2 * 86400);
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
    const std::string head = R"([{"name":"Python 3.12.6"})";
    // The result has exactly n bytes: a head of 25, the blanks and the closing bracket, so n = 100
    // takes 74 blanks. n must be at least 26, because the unsigned subtraction would wrap around
    // below that.
    return head + std::string(n - head.size() - 1, ' ') + "]";
}

TEST_F(release_index, index_over_64_mib_is_unusable) {
    const std::string stale = R"([{"version":"3.11.0","stale":true}])";
    const std::string fresh = join_list({record("3.12.6", "unknown", true)});
    struct size_case {
        std::size_t bytes;
        bool usable;
    };
    // The limit is inclusive: 67108864 bytes are accepted and one more is refused. Both indexes
    // are valid JSON with the same single release, so the size is the one thing that decides.
    constexpr size_case k_sizes[] = {{64u << 20, true}, {(64u << 20) + 1, false}};
    for (const auto &c : k_sizes) {
        SCOPED_TRACE(c.bytes);
        write_file(cache(), stale);
        age_entry(cache(), 2 * 86400);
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

TEST_F(release_index, index_sent_without_end_is_not_downloaded_past_64_mib) {
    const std::string stale = R"([{"version":"3.11.0","stale":true}])";
    write_file(cache(), stale);
    age_entry(cache(), 2 * 86400);
    // The server's thread may still be writing when the test ends: what it
    // uses is shared, not on this stack.
    auto piece = std::make_shared<const std::string>(1 << 20, ' ');
    auto sent = std::make_shared<std::atomic<std::size_t>>(0);
    server.on(k_index_path, [piece, sent](const httplib::Request &, httplib::Response &res) {
        res.set_chunked_content_provider(
            "application/json", [piece, sent](std::size_t, httplib::DataSink &sink) {
                // Ends the response after 256 MiB if the client keeps reading, so a download
                // without a limit fails the checks below and does not run on for ever.
                constexpr std::size_t k_safety_stop = std::size_t{256} << 20;
                if (*sent >= k_safety_stop) return false;
                // The first piece is a lone bracket and the rest are blanks, which stays the
                // beginning of a valid array however much is sent. The client therefore has no
                // reason but the size to give up.
                const bool first = *sent == 0;
                *sent += first ? 1 : piece->size();
                return first ? sink.write("[", 1) : sink.write(piece->data(), piece->size());
            });
    });

    EXPECT_EQ(kavel_list_remote_json(), stale);
    EXPECT_EQ(read_file(cache()), stale);
    EXPECT_FALSE(exists(download_file()));
    // After the broken-off download neither a partial file nor another leftover may remain beside
    // the stale cache.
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
    // Opening and closing brackets together make 4 million bytes. A reader that recursed or built
    // a node for each level would need many times that.
    constexpr std::size_t k_depth = 2'000'000;  // a 4 MB index
    const std::string open(k_depth, '['), close(k_depth, ']');
    std::string deep_objects = "[{\"name\":\"Python 3.12.6\",\"files\":";
    // One level costs 6 bytes, five to open and one to close, so 333333 levels come to about 2 MB
    // of nested objects.
    for (std::size_t i = 0; i < k_depth / 6; ++i) deep_objects += "{\"a\":";
    deep_objects += "1" + std::string(k_depth / 6, '}') + "}]";
    std::string many_records = "[";
    for (std::size_t i = 0; many_records.size() < 4'000'000; ++i)
        many_records += std::string(i ? "," : "") + R"({"name":"Python 3."})";
    many_records += "]";
    // Each release object has exactly one opening brace and the surrounding text has none, so
    // counting braces counts the records.
    const std::size_t record_count =
        static_cast<std::size_t>(std::count(many_records.begin(), many_records.end(), '{'));

    char url[kavel::k_listed_archive_url_size];
    kavel::format_archive_url(url, sizeof url, "3.12.6");
    const std::string one_release =
        R"([{"version":"3.12.6","release_date":"unknown","lts":true,"download_url":")" +
        std::string(url) + "\"}]";
    // The buffer can be reused because the text above has already copied the first address.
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
    // The size of the last list follows from its separators: n records of r bytes need n - 1
    // commas and two brackets, which is n * (r + 1) + 1 in all. Two records of 10 bytes would make
    // 23. Comparing the size and the beginning spares a full copy of that list in the table.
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
        // Four times the index plus 16 MiB: an index of 4 million bytes gets about 32.8 million.
        // The fixed part leaves room for costs that do not grow with the input.
        const std::size_t budget = 4 * c.index.size() + (16u << 20);

        // The limit would hamper the test process itself, so it is set in a child. Exit code 2
        // means that it could not be set, 1 that the index was not cached, and a child that dies
        // for lack of memory fails the check on how it ended.
        kavel::test::forked_child child([&] {
            if (!kavel::test::limit_address_space(budget)) return 2;
            return kavel::refresh_release_cache(c.index, cache.c_str()) == kavel::index_use::cached
                       ? 0
                       : 1;
        });
        const auto outcome = child.wait();
        ASSERT_EQ(outcome.how, kavel::test::child_end::exited);
        ASSERT_EQ(outcome.code, 0) << outcome.report;
        const std::string written = read_file(cache);
        EXPECT_EQ(written.size(), c.cache_size);
        EXPECT_EQ(written.substr(0, c.cache_head.size()), c.cache_head);
    }
}

// kavel_cancel from another thread stops the index download: the listing
// answers as after a failed one, and the cache is left as it was.
TEST_F(release_index, a_cancelled_index_download_leaves_the_cache_as_it_was) {
    const std::string stale(500, 's');
    std::string built_in;
    struct cache_case {
        const char *what;
        // Pointers and not copies, because the built-in list is assigned inside the loop, after
        // this table has been set up.
        const std::string *cached;  // nullptr: no release cache
        const std::string *listed;
    };
    const cache_case k_cases[] = {{"no cache", nullptr, &built_in},
                                  {"a stale cache", &stale, &stale}};
    for (const auto &c : k_cases) {
        SCOPED_TRACE(c.what);
        // A server of its own: one stalls each connection it serves.
        kavel::test::fault_server stalled;
        // The head announces 5000 bytes but one byte follows before the server stalls for a
        // minute. The download therefore cannot complete by itself, and the cancellation is what
        // ends it.
        stalled.reply({.head = kavel::test::http_head(200, 5000), .body = "[", .stall = 60s});
        ::setenv("KAVEL_PYTHON_MIRROR", stalled.origin().c_str(), 1);
        // Taken after the mirror has been set, so that it is produced under the same setting as
        // the listing it is compared with.
        built_in = kavel_builtin_releases_json();
        if (c.cached) {
            write_file(cache(), *c.cached);
            age_entry(cache(), 2 * 86400);
        }
        // Waits until part of the body has been sent, so that the cancellation meets a transfer
        // under way and not a call that has yet to start. If that does not happen within 30
        // seconds the thread ends without cancelling, and the join below still returns.
        std::thread canceller([&] {
            if (kavel::test::wait_until([&] { return stalled.body_bytes_sent() > 0; }, 30s))
                kavel_cancel();
        });
        const std::string listed = kavel_list_remote_json();
        // The thread refers to the server of this pass, so it has to finish before the server is
        // destroyed. Destroying a std::thread that has not been joined would also terminate the
        // program.
        canceller.join();

        EXPECT_EQ(listed, *c.listed);
        // Searching backwards from position 0 can match at the start alone, so this checks for a
        // prefix. The rest of the message is left open, and the category below tells a
        // cancellation from other failed transfers.
        EXPECT_EQ(std::string(kavel_last_error()).rfind("curl failed: ", 0), 0u)
            << kavel_last_error();
        EXPECT_EQ(kavel_last_error_category(), KAVEL_ERROR_CANCELLED);
        if (c.cached) {
            EXPECT_EQ(read_file(cache()), *c.cached);
        } else {
            // The built-in list is returned but not stored. After a server error it does become
            // the cache, where it would count as fresh for a day; after a cancellation the next
            // listing can ask the index again.
            EXPECT_FALSE(exists(cache()));
        }
        EXPECT_FALSE(exists(download_file()));
    }
}

}  // namespace
