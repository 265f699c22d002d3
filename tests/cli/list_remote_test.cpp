// kavel list --remote against a release index: newest first, a prefix,
// --refresh, and Ctrl-C while the index downloads.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>

#include "cli/support/cli_fixture.h"
#include "cli/support/gate.h"
#include "support/fault_child.h"
#include "support/file_tree.h"
#include "support/http_server.h"

namespace kavel::test {
namespace {

// The route the fake server answers on and the path index_requests() looks for, so the two must
// stay one string. It carries no query: request.path is compared for equality.
constexpr const char *k_index_path = "/api/v2/downloads/release/";

// Keeps the given order, so a test decides how the index is sorted. Every release gets the same
// date and no pre-release flag, which leaves the version number as the only thing to sort by. An
// empty vector gives "[]".
std::string index_of(const std::vector<std::string> &versions) {
    std::string text = "[";
    // The text starts as "[", one character long, so the comma is left out before the first entry
    // and put before each later one.
    for (const std::string &v : versions)
        text += (text.size() > 1 ? "," : "") + std::string(R"({"name":"Python )") + v +
                R"(","release_date":"2024-01-01T00:00:00Z","pre_release":false})";
    return text + "]";
}

class cli_list_remote : public cli_mirror_fixture {
   protected:
    // Reads the version column. The first two characters are the mark ("* " or blanks), and the
    // version runs to the next space: in "  3.12.9   2024-01-01" that space is at 8, so 8 - 2 = 6
    // characters are taken. The order of the lines is kept, so comparing the result also checks
    // the sorting.
    std::vector<std::string> listed(const cli_result &result) const {
        std::vector<std::string> versions;
        for (const std::string &line : lines_of(result.out))
            versions.push_back(line.substr(2, line.find(' ', 2) - 2));
        return versions;
    }
    std::size_t index_requests() const {
        std::size_t count = 0;
        // The comparison adds 1 for a match and 0 otherwise; requests for other paths do not
        // count.
        for (const auto &request : server.requests()) count += request.path == k_index_path;
        return count;
    }
};

TEST_F(cli_list_remote, releases_are_newest_first_whatever_the_index_order) {
    // The order is shuffled, and sorting as text would fail too: it would put 3.9.2 first and
    // 3.12.9 ahead of 3.12.10.
    server.serve(k_index_path,
                 index_of({"3.9.2", "3.12.10", "3.12.9", "3.13.1", "3.1.5", "3.12.2", "3.10.0"}));
    fake_install("3.12.9");
    cli_result result = kavel({"list", "--remote"}, mirror_env());
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");  // not the built-in list: no offline note
    EXPECT_EQ(listed(result), (std::vector<std::string>{"3.13.1", "3.12.10", "3.12.9", "3.12.2",
                                                        "3.10.0", "3.9.2", "3.1.5"}));
    // The third line is 3.12.9, after 3.13.1 and 3.12.10. The column is as wide as the seven
    // characters of 3.12.10 plus two blanks, so the six of 3.12.9 are followed by three.
    EXPECT_EQ(lines_of(result.out)[2], "  3.12.9   2024-01-01  installed");
    // --json keeps the library's order and text.
    cli_result raw = kavel({"list", "--remote", "--json"}, mirror_env());
    // The mirror's own release cache file.
    std::string cached;
    // The name is matched by its two ends because its middle is not known here. If no file
    // matches, cached stays empty and the comparison below fails.
    for (const std::string &name : entries_of(root()))
        if (name.starts_with("versions_cache") && name.ends_with(".json"))
            cached = read_file(root() + "/" + name);
    EXPECT_EQ(raw.out, cached + "\n");
}

struct prefix_case {
    const char *prefix;
    std::vector<std::string> versions;
};

TEST_F(cli_list_remote, a_prefix_keeps_the_versions_it_names_by_whole_components) {
    server.serve(k_index_path, index_of({"3.1.5", "3.12.10", "3.12.9", "3.13.1", "3.11.4"}));
    // "3.1" tells components from characters: as plain text it would also begin 3.12.10, 3.12.9,
    // 3.13.1 and 3.11.4, but only 3.1.5 is expected. The leading v is ignored, and a full version
    // names just itself.
    const prefix_case cases[] = {
        {"3.12", {"3.12.10", "3.12.9"}},
        {"v3.1", {"3.1.5"}},
        {"3", {"3.13.1", "3.12.10", "3.12.9", "3.11.4", "3.1.5"}},
        {"3.12.9", {"3.12.9"}},
    };
    for (const prefix_case &c : cases) {
        SCOPED_TRACE(c.prefix);
        cli_result result = kavel({"list", "--remote", c.prefix}, mirror_env());
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(listed(result), c.versions);
    }
    // A prefix without a match is no failure: the exit code is 0 and stdout stays empty, so a pipe
    // reads no versions, while the explanation goes to stderr.
    cli_result none = kavel({"list", "--remote", "3.7"}, mirror_env());
    EXPECT_EQ(none.exit_code, 0);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err,
              "No release matches 3.7; all are listed by: " + kavel_line("list --remote") + "\n");
}

TEST_F(cli_list_remote, a_prefix_also_narrows_the_installed_list) {
    // 3.1.2 and 3.13.0 must drop out, and 3.12.10 has to come before 3.12.6, which text order
    // would reverse.
    for (const char *v : {"3.12.6", "3.12.10", "3.1.2", "3.13.0"}) fake_install(v);
    cli_result result = kavel({"list", "3.12"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(listed(result), (std::vector<std::string>{"3.12.10", "3.12.6"}));
}

TEST_F(cli_list_remote, refresh_fetches_the_index_even_when_the_cache_is_fresh) {
    server.serve(k_index_path, index_of({"3.12.6"}));
    // The root starts without a cache, so this run has to fetch; it sets the count the later
    // checks build on.
    EXPECT_EQ(listed(kavel({"list", "--remote"}, mirror_env())),
              std::vector<std::string>{"3.12.6"});
    EXPECT_EQ(index_requests(), 1u);

    // A newer index: the fresh cache still answers, until --refresh.
    server.serve(k_index_path, index_of({"3.12.6", "3.12.7"}));
    EXPECT_EQ(listed(kavel({"list", "--remote"}, mirror_env())),
              std::vector<std::string>{"3.12.6"});
    // The list alone could not show whether the index was asked again. The unchanged count does.
    EXPECT_EQ(index_requests(), 1u);
    cli_result refreshed = kavel({"list", "--remote", "--refresh"}, mirror_env());
    EXPECT_EQ(refreshed.exit_code, 0);
    EXPECT_EQ(refreshed.err, "");
    EXPECT_EQ(listed(refreshed), (std::vector<std::string>{"3.12.7", "3.12.6"}));
    EXPECT_EQ(index_requests(), 2u);
}

TEST_F(cli_list_remote, a_refresh_that_fails_says_so_and_shows_the_cached_list) {
    server.serve(k_index_path, index_of({"3.12.6"}));
    // The cache has to be filled while the server still answers, or the failed refresh would have
    // no fetched list to fall back on.
    ASSERT_EQ(kavel({"list", "--remote"}, mirror_env()).exit_code, 0);
    server.serve(k_index_path, "gone", 503);
    cli_result result = kavel({"list", "--remote", "--refresh"}, mirror_env());
    // A list could still be shown, so the failed refresh is only reported on stderr and does not
    // change the exit code.
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err,
              "kavel list: could not refresh the release list: download failed: the server "
              "answered with HTTP status 503\n");
    EXPECT_EQ(listed(result), std::vector<std::string>{"3.12.6"});
}

TEST_F(cli_list_remote, ctrl_c_while_the_index_downloads_leaves_nothing_in_the_root) {
    // The handler copies these shared pointers, so the text and the gates live as long as it does,
    // even past the end of this function.
    const auto index = std::make_shared<const std::string>(
        index_of({"3.12.6", "3.12.5", "3.12.4", "3.12.3", "3.12.2", "3.12.1", "3.12.0"}));
    const auto held = std::make_shared<gate>();
    // No statement below opens held, so the provider's wait relies on release, which must exist
    // before the ASSERT can leave the test early.
    const opened_at_end release(held);
    const auto half_sent = std::make_shared<gate>();
    server.on(k_index_path, [=](const httplib::Request &, httplib::Response &res) {
        // With the size given up front, httplib calls the provider again with a growing offset
        // until that many bytes are out.
        res.set_content_provider(
            index->size(), "application/json",
            [=](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
                const std::size_t half = index->size() / 2;
                if (offset >= half) {
                    // Opened before the wait: the other way round, the test would wait for
                    // half_sent while the provider waited for held.
                    half_sent->open();
                    held->wait();
                }
                // Stops the first part exactly at half, so no call can run past the gate. For 101
                // bytes, half is 50: offset 0 sends at most 50 bytes, and offset 50 waits, then
                // sends up to 101.
                const std::size_t end = offset < half ? half : index->size();
                sink.write(index->data() + offset, std::min(length, end - offset));
                return true;
            });
    });
    cli_process list({"list", "--remote", "--root", root()}, mirror_env(), true);
    // The transfer is under way once the first half is out.
    ASSERT_TRUE(half_sent->wait()) << "the index was not requested";
    // The byte a terminal receives for Ctrl-C, which it normally turns into SIGINT.
    list.type("\x03");
    cli_result result = list.wait();

    // 128 plus 2, the number of SIGINT, as shells report it.
    EXPECT_EQ(result.exit_code, 130);
    EXPECT_NE(result.out.find("kavel list: interrupted"), std::string::npos) << result.out;
    // The library stopped the transfer and left the release cache as it was.
    EXPECT_EQ(entries_of(root()), (std::vector<std::string>{"downloads", "versions"}));
    // A partly downloaded file left behind would show up here.
    EXPECT_EQ(entries_of(root() + "/downloads"), std::vector<std::string>{});
}

}  // namespace
}  // namespace kavel::test
