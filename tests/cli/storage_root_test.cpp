// Where the command keeps things: --root and KAVEL_ROOT made absolute, and a
// root that cannot hold the storage tree reported with its reason.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "cli/support/cli_fixture.h"
#include "support/fault_child.h"
#include "support/file_tree.h"

namespace kavel::test {
namespace {

constexpr uid_t k_nobody = 65534;

class cli_storage_root : public cli_fixture {
   protected:
    std::string link_of(const std::string &path) const {
        char buf[4096];
        const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
        return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
    }
    std::string line_of(const std::string &file, const std::string &key) const {
        for (const std::string &line : lines_of(read_file(file)))
            if (line.starts_with(key + " = ")) return line.substr(key.size() + 3);
        return {};
    }
};

struct relative_case {
    const char *name;
    std::vector<std::string> root_args;  // after the command
    std::optional<std::string> kavel_root;
    const char *used;  // below the project directory
};

TEST_F(cli_storage_root, relative_roots_become_absolute_before_the_library_sees_them) {
    const relative_case cases[] = {
        {"--root", {"--root", "./store//"}, std::nullopt, "store"},
        {"KAVEL_ROOT", {}, "store", "store"},
        {"--root wins over KAVEL_ROOT", {"--root", "mine"}, "theirs", "mine"},
        {"empty KAVEL_ROOT is unset", {"--root", "store"}, "", "store"},
    };
    for (const relative_case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string store = project() + "/" + c.used;
        make_dirs(store + "/versions/3.12.6");
        cli_env run_env = env();
        if (c.kavel_root) run_env.vars["KAVEL_ROOT"] = *c.kavel_root;

        std::vector<std::string> use = {"use", "3.12.6"};
        use.insert(use.end(), c.root_args.begin(), c.root_args.end());
        cli_result used = run_cli(use, run_env);
        ASSERT_EQ(used.exit_code, 0) << used.err;
        EXPECT_EQ(link_of(store + "/current"), store + "/versions/3.12.6");

        std::vector<std::string> venv = {"venv", "env"};
        venv.insert(venv.end(), c.root_args.begin(), c.root_args.end());
        cli_result made = run_cli(venv, run_env);
        ASSERT_EQ(made.exit_code, 0) << made.err;
        EXPECT_EQ(line_of(project() + "/env/pyvenv.cfg", "home"), store + "/versions/3.12.6");
        std::filesystem::remove_all(project() + "/env");
        std::filesystem::remove_all(store);
    }
    EXPECT_FALSE(exists(home() + "/.quendrel-kavel"));
}

// A hint's follow-up command works where the user is: on the root given,
// quoted for the shell when it needs to be.
TEST_F(cli_storage_root, hints_carry_the_root_that_was_given) {
    struct hint_case {
        const char *name;
        std::vector<std::string> root_args;
        std::optional<std::string> kavel_root;
        std::string shown;  // after "choose one with: kavel"
    };
    const std::string blanks = path("my root");
    const hint_case cases[] = {
        {"--root", {"--root", root()}, std::nullopt, " --root " + root()},
        {"--root with a blank", {"--root", blanks}, std::nullopt, " --root '" + blanks + "'"},
        {"KAVEL_ROOT stays in the environment", {}, root(), ""},
    };
    for (const hint_case &c : cases) {
        SCOPED_TRACE(c.name);
        cli_env run_env = env();
        if (c.kavel_root) run_env.vars["KAVEL_ROOT"] = *c.kavel_root;
        std::vector<std::string> args = {"current"};
        args.insert(args.end(), c.root_args.begin(), c.root_args.end());
        cli_result result = run_cli(args, run_env);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err, "kavel current: no version is active; choose one with: kavel" +
                                  c.shown + " use VERSION\n");
    }
}

// A command that only reads says the root cannot be read; one that writes,
// that it is not a directory it can write.
TEST_F(cli_storage_root, a_root_that_is_not_a_directory_fails_with_the_reason) {
    const std::string file = path("file");
    write_file(file, "");
    struct unusable_case {
        std::vector<std::string> args;
        std::string root;
        const char *said;
    };
    constexpr const char *k_read = " cannot be read: Not a directory\n";
    constexpr const char *k_write = " is not a writable directory: Not a directory\n";
    const unusable_case cases[] = {
        {{"list"}, file, k_read},
        {{"list", "--remote"}, file, k_read},
        {{"list", "--json"}, file + "/below", k_read},
        {{"current"}, file, k_read},
        {{"which"}, file, k_read},
        {{"which", "3.12"}, file + "/below", k_read},
        {{"use", "3.12.6"}, file, k_write},
        {{"uninstall", "3.12.6"}, file + "/below", k_write},
        {{"clean"}, file, k_write},
    };
    for (const unusable_case &c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--root", c.root});
        SCOPED_TRACE(c.args[0] + " " + c.root);
        cli_result result = run_cli(args, env());
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "kavel " + c.args[0] + ": storage root " + c.root + c.said);
    }
    EXPECT_EQ(read_file(file), "");
}

// Another user's root, which the storage tree's owner set up: this user
// may list it, and may change nothing in it.
TEST_F(cli_storage_root, a_root_this_user_cannot_write_is_read_and_changes_are_refused) {
    make_dirs(path("shared/root/versions/3.12.6"));
    make_dirs(path("shared/root/downloads"));
    for (const char *dir : {"", "/shared", "/shared/root"})
        ASSERT_EQ(::chmod((dir_path() + dir).c_str(), 0755), 0);
    // A checkout under a directory only root may enter leaves the command
    // out of that user's reach: nothing to learn then.
    forked_child probe(
        [] { return drop_to_nobody() && ::access(KAVEL_CLI_PATH, X_OK) == 0 ? 0 : 1; });
    if (probe.wait().code != 0) GTEST_SKIP() << "uid 65534 cannot run " << KAVEL_CLI_PATH;
    cli_env run_env = env();
    run_env.cwd = "/";
    run_env.uid = k_nobody;
    const std::string shared = path("shared/root");

    cli_result listed = run_cli({"list", "--root", shared}, run_env);
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_EQ(listed.out, "  3.12.6  " + shared + "/versions/3.12.6\n");
    for (const char *command : {"use", "uninstall"}) {
        SCOPED_TRACE(command);
        cli_result result = run_cli({command, "3.12.6", "--root", shared}, run_env);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, std::string("kavel ") + command + ": storage root " + shared +
                                  " is not a writable directory: Permission denied\n");
    }
    EXPECT_FALSE(exists(shared + "/current"));
    EXPECT_TRUE(exists(shared + "/versions/3.12.6"));
}

// Commands that only read create nothing, wherever the root points.
TEST_F(cli_storage_root, reading_a_root_that_does_not_exist_creates_nothing) {
    const std::string missing = path("missing/deep/root");
    const std::vector<std::vector<std::string>> commands = {
        {"list"},
        {"list", "--json"},
        {"list", "3.12"},
        {"current"},
        {"which"},
        {"which", "3.12"},
        {"detect", project()},
        {"pin"},
        {"completion", "bash", "--versions", "installed"},
    };
    write_file(project() + "/.python-version", "3.12\n");
    for (const std::vector<std::string> &command : commands) {
        SCOPED_TRACE(command[0] + (command.size() > 1 ? " " + command[1] : ""));
        std::vector<std::string> args = command;
        args.insert(args.end(), {"--root", missing});
        cli_result result = run_cli(args, env());
        EXPECT_NE(result.exit_code, 2) << result.err;
        EXPECT_FALSE(exists(path("missing")));
    }
    EXPECT_EQ(run_cli({"list", "--json", "--root", missing}, env()).out, "[]\n");
}

// "~/kr" in KAVEL_ROOT stands for the home directory, as a shell reads it;
// in --root, where the shell did not expand it, it is refused.
TEST_F(cli_storage_root, a_leading_tilde_means_the_home_directory_or_is_refused) {
    make_dirs(home() + "/kr/versions/3.12.6");
    cli_env run_env = env();
    run_env.vars["KAVEL_ROOT"] = "~/kr";
    cli_result used = run_cli({"use", "3.12.6"}, run_env);
    EXPECT_EQ(used.exit_code, 0) << used.err;
    EXPECT_EQ(link_of(home() + "/kr/current"), home() + "/kr/versions/3.12.6");
    EXPECT_EQ(run_cli({"list"}, run_env).out, "* 3.12.6  " + home() + "/kr/versions/3.12.6\n");
    EXPECT_FALSE(exists(project() + "/~"));

    cli_result refused = run_cli({"list", "--root=~/kr"}, env());
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_EQ(lines_of(refused.err)[0],
              "kavel list: --root: a leading ~ is not expanded here; write the path out, such as "
              "$HOME/kr");
    EXPECT_FALSE(exists(project() + "/~"));
}

// A root this user may only read: the release list from a fresh cache, as
// every other listing, works and writes nothing.
TEST_F(cli_storage_root, a_read_only_root_lists_its_fresh_release_cache) {
    const std::string shared = path("shared/root");
    make_dirs(shared + "/versions/3.12.6");
    cli_env owner_env = env();
    ASSERT_EQ(run_cli({"list", "--remote", "--root", shared}, owner_env).exit_code, 0);
    for (const char *dir : {"", "/shared", "/shared/root"})
        ASSERT_EQ(::chmod((dir_path() + dir).c_str(), 0755), 0);
    forked_child probe(
        [] { return drop_to_nobody() && ::access(KAVEL_CLI_PATH, X_OK) == 0 ? 0 : 1; });
    if (probe.wait().code != 0) GTEST_SKIP() << "uid 65534 cannot run " << KAVEL_CLI_PATH;
    const std::vector<std::string> before = entries_of(shared);
    cli_env run_env = env();
    run_env.cwd = "/";
    run_env.uid = k_nobody;
    for (const char *command : {"list", "current", "which"}) {
        SCOPED_TRACE(command);
        cli_result result = run_cli({command, "--root", shared}, run_env);
        EXPECT_EQ(result.err.find("storage root"), std::string::npos) << result.err;
    }
    cli_result remote = run_cli({"list", "--remote", "--root", shared}, run_env);
    EXPECT_EQ(remote.exit_code, 0) << remote.err;
    EXPECT_EQ(lines_of(remote.out).size(), 22u);
    EXPECT_NE(lines_of(remote.out)[1].find("installed"), std::string::npos) << remote.out;
    EXPECT_EQ(entries_of(shared), before);
}

// A root whose path is not UTF-8: the library escapes its bytes in the
// lists it gives, and the command reads them back as the bytes they are.
TEST_F(cli_storage_root, a_root_whose_path_is_not_utf8_works_for_every_command) {
    const std::string odd = path("r\xff\xe9");
    make_dirs(odd + "/versions/3.12.6");
    make_dirs(odd + "/versions/3.12.10");
    write_file(odd + "/versions/3.12.10/python.exe", "MZ");
    const auto run = [&](std::vector<std::string> args) {
        args.insert(args.end(), {"--root", odd});
        return run_cli(args, env());
    };
    EXPECT_EQ(run({"list"}).out, "  3.12.10  " + path("r??") + "/versions/3.12.10\n  3.12.6   " +
                                     path("r??") + "/versions/3.12.6\n");
    EXPECT_EQ(run({"use", "3.12"}).exit_code, 0);
    EXPECT_EQ(link_of(odd + "/current"), odd + "/versions/3.12.10");
    cli_result several = run({"uninstall", "3.12"});
    EXPECT_EQ(several.err, "kavel uninstall: 3.12 matches 3.12.10 and 3.12.6; name one of them\n");
    cli_result removed = run({"uninstall", "3.12.6"});
    EXPECT_EQ(removed.exit_code, 0) << removed.err;
    EXPECT_FALSE(exists(odd + "/versions/3.12.6"));
    EXPECT_EQ(run({"which"}).out, path("r??") + "/versions/3.12.10/python.exe\n");
}

}  // namespace
}  // namespace kavel::test
