// kavel list, kavel list --remote, and their --json forms.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/support/cli_fixture.h"
#include "support/file_tree.h"

namespace kavel::test {
namespace {

using json = nlohmann::json;
using cli_list = cli_fixture;

TEST_F(cli_list, shows_installed_versions_newest_first_with_the_active_one_marked) {
    // Installed in mixed order, with 3.12.10 and 3.12.6 together, so that neither the order of
    // creation nor text order gives the expected list.
    for (const char *v : {"3.9.19", "3.12.10", "3.13.0", "3.12.6"}) fake_install(v);
    make_active("3.12.6");
    cli_result result = kavel({"list"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    // Two columns for the mark, then the version padded to the widest one, 3.12.10, plus two
    // blanks: three blanks after 3.13.0, two after 3.12.10. The active version keeps its place in
    // the order and is not moved to the top.
    EXPECT_EQ(result.out, "  3.13.0   " + version_dir("3.13.0") + "\n" + "  3.12.10  " +
                              version_dir("3.12.10") + "\n" + "* 3.12.6   " +
                              version_dir("3.12.6") + "\n" + "  3.9.19   " + version_dir("3.9.19") +
                              "\n");
}

TEST_F(cli_list, with_nothing_installed_prints_nothing_and_a_hint_on_stderr) {
    cli_result result = kavel({"list"});
    EXPECT_EQ(result.exit_code, 0);
    // An empty list is a success with empty stdout, so a script reads zero versions and not a
    // sentence.
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(kavel_line("install 3.12")), std::string::npos);
}

TEST_F(cli_list, json_is_the_library_text_unchanged) {
    for (const char *v : {"3.11.9", "3.13.0"}) fake_install(v);
    make_active("3.11.9");
    cli_result result = kavel({"list", "--json"});
    EXPECT_EQ(result.exit_code, 0);
    // Asked after the command has run, with nothing changed in between, so both describe the same
    // installed versions.
    const std::string library = library_installed_json();
    EXPECT_EQ(result.out, library + "\n");
    json parsed = json::parse(result.out);
    // An ASSERT, because the lines below index into the array.
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_EQ(parsed[0]["version"], "3.13.0");
    // Newest first puts the active 3.11.9 second.
    EXPECT_EQ(parsed[1]["current"], true);
}

TEST_F(cli_list, remote_offline_shows_the_built_in_catalogue_with_installed_marked) {
    fake_install("3.12.6");
    fake_install("3.11.9");
    make_active("3.12.6");
    // Both notes end with this line, whether the index was just tried or the built-in list came
    // from the cache.
    const std::string retry = "The release index is asked again in 10 minutes, or now with: " +
                              kavel_line("list --remote --refresh") + "\n";
    // The order matters: the first run finds no cache and tries the index, and the second finds
    // what the first one left. Both must print the same table.
    const std::string notes[] = {
        "offline: the release index at " + offline_mirror() +
            " cannot be reached (Couldn't connect to server); showing the built-in list of 22 "
            "releases\n" +
            retry,
        // The second answer comes from the cache, which holds the built-in
        // list for a while.
        "offline: showing the built-in list of 22 releases, kept less than a minute ago\n" + retry,
    };
    for (const std::string &note : notes) {
        SCOPED_TRACE(note);
        cli_result result = kavel({"list", "--remote"});
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.err, note);
        const std::vector<std::string> lines = lines_of(result.out);
        // Guards the fixed indexes below, the highest of which is 21.
        ASSERT_EQ(lines.size(), 22u);
        EXPECT_EQ(lines[0], "  3.13.0   2024-10-07");
        // The active version carries both the star and the word; 3.11.9 below is installed but not
        // active and has only the word.
        EXPECT_EQ(lines[1], "* 3.12.6   2024-09-07  installed");
        EXPECT_EQ(lines[9], "  3.11.9   2024-04-02  installed");
        EXPECT_EQ(lines[19], "  3.9.20   2024-09-06");
        EXPECT_EQ(lines[21], "  3.8.20   2024-09-06");
        // The JSON records carry an lts field, but the table does not show it.
        EXPECT_EQ(result.out.find("LTS"), std::string::npos);
    }
}

// Without a mirror, the site itself cannot be reached (here through a proxy
// where nothing listens, so nothing leaves the machine): the note names it,
// and the setting that names a mirror.
TEST_F(cli_list, remote_offline_from_the_site_names_the_mirror_setting) {
    cli_env run_env = env();
    // Removes the variable instead of emptying it, so the fixture's unreachable mirror is out of
    // play and the default site is asked.
    run_env.vars["KAVEL_PYTHON_MIRROR"] = std::nullopt;
    // Both spellings are set, since either may be read and the machine running the tests may have
    // its own value for one of them.
    run_env.vars["https_proxy"] = offline_mirror();
    run_env.vars["HTTPS_PROXY"] = offline_mirror();
    cli_result result = kavel({"list", "--remote"}, run_env);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(lines_of(result.err)[0],
              "offline: the release index at https://www.python.org cannot be reached (Couldn't "
              "connect to server); showing the built-in list of 22 releases");
    EXPECT_EQ(lines_of(result.err)[1],
              "A mirror to list and download from can be named with KAVEL_PYTHON_MIRROR");
}

TEST_F(cli_list, remote_json_matches_the_library_record_for_record) {
    cli_result result = kavel({"list", "--remote", "--json"});
    EXPECT_EQ(result.exit_code, 0);
    // The command runs first and the library after it on the same root; the extra newline is the
    // command's own.
    EXPECT_EQ(result.out, library_remote_json() + "\n");
    json printed = json::parse(result.out);
    // Parsing also shows that the text is valid JSON, because json::parse throws on anything else.
    json library = json::parse(library_remote_json());
    EXPECT_EQ(printed, library);
    ASSERT_EQ(printed.size(), 22u);
    EXPECT_EQ(printed[0]["version"], "3.13.0");
}

TEST_F(cli_list, remote_with_a_damaged_release_cache_fails_with_a_way_out) {
    // The first listing writes the built-in table into this origin's cache.
    ASSERT_EQ(kavel({"list", "--remote"}).exit_code, 0);
    std::vector<std::string> caches;
    for (const std::string &name : entries_of(root()))
        if (name.starts_with("versions_cache")) caches.push_back(name);
    // Exactly one cache file may exist, so that the file damaged below is the one the next listing
    // reads.
    ASSERT_EQ(caches.size(), 1u);
    // Just written, the file counts as fresh, so the next run reads it and does not fetch a new
    // list over it. A shorter text might not be taken as a cache at all.
    write_file(root() + "/" + caches[0], "this is not JSON, and long enough to be fresh");
    cli_result result = kavel({"list", "--remote"});
    // No fallback to the built-in list here: the run fails with empty stdout and names the command
    // that replaces the cache.
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "kavel list: the release list is not valid JSON; fetch it again with: " +
                              kavel_line("list --remote --refresh") + "\n");
    // --json still hands the text over unchanged, as the library gave it.
    cli_result raw = kavel({"list", "--remote", "--json"});
    // The table needs to parse the text but --json does not, so the same damaged cache gives
    // success here.
    EXPECT_EQ(raw.exit_code, 0);
    EXPECT_EQ(raw.out, "this is not JSON, and long enough to be fresh\n");
}

struct colour_case {
    const char *name;
    bool terminal;
    bool no_color;
    bool coloured;
};

TEST_F(cli_list, colours_only_on_a_terminal_without_no_color) {
    fake_install("3.12.6");
    fake_install("3.13.0");
    make_active("3.12.6");
    // Each row after the first changes one condition: NO_COLOR alone turns colours off on a
    // terminal, and a pipe alone does so without NO_COLOR.
    const colour_case cases[] = {
        {"terminal", true, false, true},
        {"terminal with NO_COLOR", true, true, false},
        {"pipe", false, false, false},
    };
    for (const colour_case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new environment for each row, so NO_COLOR does not carry over to the next one.
        cli_env run_env = env();
        if (c.no_color) run_env.vars["NO_COLOR"] = "1";
        cli_result result =
            c.terminal ? kavel_on_terminal({"list"}, run_env) : kavel({"list"}, run_env);
        EXPECT_EQ(result.exit_code, 0);
        // Every ANSI colour sequence starts with the escape byte, so its presence stands for
        // colour of any kind.
        EXPECT_EQ(result.out.find('\x1b') != std::string::npos, c.coloured);
        if (c.coloured) {
            // 32 is green and 0 resets. The reset comes right after the version, so the padding
            // and the path stay uncoloured.
            EXPECT_NE(result.out.find("\x1b[32m* 3.12.6\x1b[0m"), std::string::npos);
        }
        // The same text either way once colours are taken out.
        std::vector<std::string> lines = screen_lines(result.out);
        ASSERT_GE(lines.size(), 2u);
        // The second line, as 3.13.0 is newer. Both versions have six characters, so two blanks
        // follow here, not three as beside a 3.12.10.
        EXPECT_EQ(lines[1], "* 3.12.6  " + version_dir("3.12.6"));
    }
}

}  // namespace
}  // namespace kavel::test
