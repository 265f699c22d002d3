// What `kavel list --remote` says about where its list came from: a
// built-in list that holds the index back only a short while, a server
// that answered but gave nothing usable, an unusable mirror setting, and
// with --verbose the index, the cache and their age.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/support/cli_fixture.h"
#include "support/file_tree.h"
#include "support/http_server.h"

namespace kavel::test {
namespace {

constexpr const char *k_index_path = "/api/v2/downloads/release/";
constexpr const char *k_index =
    R"([{"name":"Python 3.13.1","release_date":"2024-12-03T00:00:00Z","pre_release":false}])";

class cli_release_notes : public cli_mirror_fixture {
   protected:
    std::string retry_line() const {
        return "The release index is asked again in 10 minutes, or now with: " +
               kavel_line("list --remote --refresh") + "\n";
    }
    // The release cache, as --verbose names it.
    std::string cache_file() const {
        const std::string prefix = "Release cache: ";
        for (const std::string &line :
             lines_of(kavel({"list", "--remote", "-v"}, mirror_env()).err))
            if (line.starts_with(prefix))
                return line.substr(prefix.size(), line.find(", ") - prefix.size());
        return {};
    }
    static void age(const std::string &file, std::time_t seconds) {
        const timespec times[2] = {{std::time(nullptr) - seconds, 0},
                                   {std::time(nullptr) - seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
    }
};

TEST_F(cli_release_notes, a_server_that_answered_is_not_offline) {
    struct answered_case {
        const char *name;
        std::string body;
        int status;
        std::string said;
    };
    const answered_case cases[] = {
        // A plain file mirror of the archives has no index to serve.
        {"a status", "gone", 404,
         "answered HTTP 404; showing the built-in list of 22 releases\nA mirror that serves "
         "only the archives has no release index: the built-in list stands in for it"},
        {"not JSON", "<html>maintenance</html>", 200,
         "answered, but: the release index is not standard JSON; showing the built-in list of "
         "22 releases"},
    };
    for (const answered_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(root());
        server.serve(k_index_path, c.body, c.status);
        cli_result result = kavel({"list", "--remote"}, mirror_env());
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(lines_of(result.out).size(), 22u);
        EXPECT_EQ(result.err,
                  "the release index at " + server.origin() + " " + c.said + "\n" + retry_line());
    }
}

// One failed fetch does not hold back a reachable index for a day: the
// built-in list answers for ten minutes, then the index is asked again;
// --refresh asks at once.
TEST_F(cli_release_notes, the_built_in_list_holds_the_index_back_a_short_while) {
    server.serve(k_index_path, "busy", 503);
    ASSERT_EQ(kavel({"list", "--remote"}, mirror_env()).exit_code, 0);
    server.serve(k_index_path, k_index);

    cli_result held = kavel({"list", "--remote"}, mirror_env());
    EXPECT_EQ(lines_of(held.out).size(), 22u);
    EXPECT_EQ(held.err,
              "offline: showing the built-in list of 22 releases, kept less than a "
              "minute ago\n" +
                  retry_line());

    const std::string cache = cache_file();
    ASSERT_FALSE(cache.empty());
    age(cache, 601);
    cli_result asked = kavel({"list", "--remote"}, mirror_env());
    EXPECT_EQ(asked.err, "");
    EXPECT_EQ(asked.out, "  3.13.1  2024-12-03\n");

    // --refresh does not wait for the interval.
    std::filesystem::remove_all(root());
    server.serve(k_index_path, "busy", 503);
    ASSERT_EQ(kavel({"list", "--remote"}, mirror_env()).exit_code, 0);
    server.serve(k_index_path, k_index);
    EXPECT_EQ(kavel({"list", "--remote", "--refresh"}, mirror_env()).out, "  3.13.1  2024-12-03\n");
}

// As install refuses it, the list refuses to stand in for a mirror the
// user named and the library cannot use.
TEST_F(cli_release_notes, an_unusable_mirror_fails_naming_the_value) {
    for (const char *value : {"ftp://mirror.example", "http://user@127.0.0.1:1"}) {
        SCOPED_TRACE(value);
        cli_env run_env = env();
        run_env.vars["KAVEL_PYTHON_MIRROR"] = value;
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"list", "--remote"}, {"list", "--remote", "--json"}}) {
            cli_result result = kavel(args, run_env);
            EXPECT_EQ(result.exit_code, 1);
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.err,
                      std::string("kavel list: KAVEL_PYTHON_MIRROR is not a usable origin: ") +
                          value + "\n");
        }
    }
}

TEST_F(cli_release_notes, verbose_names_the_index_the_cache_and_the_time_taken) {
    server.serve(k_index_path, k_index);
    cli_result fetched = kavel({"list", "--remote", "-v"}, mirror_env());
    EXPECT_EQ(fetched.exit_code, 0);
    const std::vector<std::string> lines = lines_of(fetched.err);
    ASSERT_EQ(lines.size(), 5u) << fetched.err;
    EXPECT_EQ(lines[0], "Storage root: " + root());
    EXPECT_EQ(lines[1],
              "Release index: " + server.origin() + "/api/v2/downloads/release/?format=json");
    EXPECT_TRUE(lines[2].starts_with("Release cache: " + root() + "/")) << lines[2];
    EXPECT_TRUE(lines[2].ends_with(", not written yet")) << lines[2];
    EXPECT_EQ(lines[3], "Listed from the release index, just downloaded");
    EXPECT_TRUE(lines[4].starts_with("Took ")) << lines[4];

    age(cache_file(), 2 * 3600);
    cli_result cached = kavel({"list", "--remote", "-v"}, mirror_env());
    EXPECT_NE(cached.err.find(", written 2 hours ago\nListed from the release cache\n"),
              std::string::npos)
        << cached.err;
}

}  // namespace
}  // namespace kavel::test
