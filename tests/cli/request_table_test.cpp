// The shared table of request cases (tests/data/request_cases.json),
// through the built command: `kavel list REQUEST` shows exactly the
// installed versions the table says the request accepts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "cli/support/cli_fixture.h"

namespace kavel::test {
namespace {

using json = nlohmann::json;

struct request_rows {
    std::vector<std::string> accepted, refused;
};

// Groups the table by request, so rows that share a request become one entry with its accepted and
// refused versions. Parsing runs without exceptions: unreadable JSON gives a value that is not an
// array, which fails the expectation and returns an empty map.
std::map<std::string, request_rows> rows_by_request() {
    std::ifstream file(std::string(KAVEL_TEST_DATA_DIR) + "/request_cases.json");
    const json table = json::parse(file, nullptr, false);
    EXPECT_TRUE(table.is_array() && !table.empty());
    std::map<std::string, request_rows> rows;
    if (!table.is_array()) return rows;
    for (const json &row : table) {
        request_rows &entry = rows[row.at("request").get<std::string>()];
        (row.at("matches").get<bool>() ? entry.accepted : entry.refused)
            .push_back(row.at("version").get<std::string>());
    }
    return rows;
}

using cli_request_table = cli_fixture;

TEST_F(cli_request_table, list_shows_the_installed_versions_each_request_accepts) {
    for (const auto &[request, rows] : rows_by_request()) {
        SCOPED_TRACE("'" + request + "'");
        // Versions left from the previous request would add lines to this listing and break the
        // count below.
        std::filesystem::remove_all(root());
        for (const auto *names : {&rows.accepted, &rows.refused})
            for (const std::string &name : *names) fake_install(name);
        cli_result result = kavel({"list", request});
        ASSERT_EQ(result.exit_code, 0) << result.err;
        const std::vector<std::string> lines = lines_of(result.out);
        auto listed = [&](const std::string &name) {
            // Matching the end of the line keeps 3.12.1 from being found in the line of 3.12.10,
            // whose path goes on after the shared prefix.
            const std::string tail = "  " + version_dir(name);
            for (const std::string &line : lines)
                if (line.ends_with(tail)) return true;
            return false;
        };
        for (const std::string &name : rows.accepted) EXPECT_TRUE(listed(name)) << name;
        for (const std::string &name : rows.refused) EXPECT_FALSE(listed(name)) << name;
        // The count catches lines that belong to neither list. It relies on the table naming each
        // accepted version once per request; a request that accepts nothing must print nothing.
        EXPECT_EQ(lines.size(), rows.accepted.size());
    }
}

}  // namespace
}  // namespace kavel::test
