// A temporary home, storage root and project directory for running the
// kavel command, plus ways to prepare the storage tree and to ask the
// library itself for comparison.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/support/cli_process.h"
#include "support/env_guard.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace kavel::test {

class cli_fixture : public ::testing::Test {
   protected:
    cli_fixture();

    const std::string &home() const { return home_; }
    const std::string &root() const { return root_; }
    const std::string &project() const { return project_; }
    std::string version_dir(const std::string &name) const { return root_ + "/versions/" + name; }
    std::string archive_path(const std::string &name) const {
        return root_ + "/downloads/python-" + name + "-embed-amd64.zip";
    }
    std::string path(const std::string &name) const { return dir_ / name; }
    // A follow-up command as a hint names it: with the --root the runs give.
    std::string kavel_line(const std::string &arguments) const {
        return "kavel --root " + root_ + " " + arguments;
    }
    // The mirror address of env(), where nothing listens.
    const std::string &offline_mirror() const { return offline_mirror_; }
    // The temporary directory that holds all of the above.
    const std::string &dir_path() const { return dir_.path(); }

    // The environment of a run: this fixture's home, the project directory
    // as working directory, and the mirror address where nothing listens
    // that the test process uses too.
    cli_env env() const;
    // Runs kavel with args followed by "--root <root>".
    cli_result kavel(std::vector<std::string> args) const;
    cli_result kavel(std::vector<std::string> args, const cli_env &env) const;
    cli_result kavel_on_terminal(std::vector<std::string> args, const cli_env &env,
                                 unsigned short columns = k_terminal_columns) const;

    // A version directory with nothing in it, as the library counts one.
    void fake_install(const std::string &name) const;
    void make_active(const std::string &name) const;
    // The small archive of an embeddable interpreter, in the downloads
    // directory or as bytes.
    void put_archive(const std::string &name) const;
    static std::string archive_bytes();
    // The files put_archive's archive unpacks to, relative to the version
    // directory.
    static const std::vector<std::string> &archive_files();

    // The library's answers for this root, asked in the test process.
    std::string library_installed_json() const;
    std::string library_remote_json() const;

    // What the test changes in the environment (HOME and the mirror to
    // begin with), undone when it ends. Declared before the members set
    // through it.
    env_guard environment;

   private:
    temp_dir dir_;
    std::string home_, root_, project_;
    std::string offline_mirror_;  // where nothing listens
};

// The same with a server of the test's own as the Python mirror.
class cli_mirror_fixture : public cli_fixture {
   protected:
    // env() with KAVEL_PYTHON_MIRROR set to the server.
    cli_env mirror_env() const;
    http_server server;
};

// Each line of a terminal's output as the screen shows it at the end: the
// text after the last carriage return, escape sequences removed.
std::vector<std::string> screen_lines(const std::string &terminal_output);
// Removes ANSI escape sequences.
std::string without_escapes(const std::string &text);
std::vector<std::string> lines_of(const std::string &text);
// The last line of a successful install, naming what was installed.
std::string installed_line(const std::string &version, const std::string &dir);

}  // namespace kavel::test
