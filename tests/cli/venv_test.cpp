// kavel venv [--python VERSION] DIR
#include <gtest/gtest.h>

#include "cli/support/cli_fixture.h"
#include "support/file_tree.h"
#include "support/temp_dir.h"

namespace kavel::test {
namespace {

class cli_venv : public cli_fixture {
   protected:
    void SetUp() override {
        for (const char *v : {"3.12.6", "3.11.9", "3.11.4"}) fake_install(v);
    }
    // The version a minimal environment names in its pyvenv.cfg.
    std::string venv_version(const std::string &dir) const {
        for (const std::string &line : lines_of(read_file(dir + "/pyvenv.cfg")))
            if (line.starts_with("version = ")) return line.substr(10);
        return {};
    }
};

struct venv_case {
    const char *name;
    const char *python;           // --python, or null
    const char *project_version;  // .python-version in the working directory, or null
    const char *active;           // active version, or null
    const char *used;
    const char *note;  // start of a line on stderr, or null
};

TEST_F(cli_venv, builds_on_the_asked_the_projects_or_the_active_version) {
    const venv_case cases[] = {
        {"exact --python", "3.11.4", nullptr, "3.12.6", "3.11.4", nullptr},
        {"--python prefix takes the newest", "3.11", nullptr, "3.12.6", "3.11.9", nullptr},
        {"project version installed", nullptr, "3.11", "3.12.6", "3.11.9",
         "The project asks for 3.11 from "},
        {"project version missing", nullptr, "3.10", "3.12.6", "3.12.6",
         "The project asks for 3.10 from "},
        {"--python specifier", ">=3.11,<3.12", nullptr, "3.12.6", "3.11.9", nullptr},
        {"--python python3.11.4", "python3.11.4", nullptr, "3.12.6", "3.11.4", nullptr},
        {"no project file", nullptr, nullptr, "3.11.4", "3.11.4", nullptr},
    };
    for (const venv_case &c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir work;
        cli_env run_env = env();
        run_env.cwd = work.path();
        if (c.project_version) write_file(work / ".python-version", c.project_version);
        make_active(c.active);
        std::vector<std::string> args = {"venv"};
        if (c.python) args.insert(args.end(), {"--python", c.python});
        args.push_back(work / "env");
        cli_result result = kavel(args, run_env);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.out, std::string("Created a virtual environment for Python ") + c.used +
                                  " in " + (work / "env") + "\n");
        EXPECT_EQ(venv_version(work / "env"), c.used);
        if (c.note) {
            EXPECT_TRUE(result.err.starts_with(c.note)) << result.err;
        } else {
            EXPECT_EQ(result.err, "");
        }
    }
}

TEST_F(cli_venv, a_python_that_is_not_installed_exits_1) {
    cli_result result = kavel({"venv", "--python", "3.9", path("env")});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "kavel venv: Python version 3.9 is not installed at " + version_dir("3.9") + "\n");
    EXPECT_FALSE(exists(path("env")));
}

TEST_F(cli_venv, nothing_asked_and_nothing_active_exits_1) {
    cli_result result = kavel({"venv", path("env")});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "kavel venv: No active Python version specified or found\n");
}

}  // namespace
}  // namespace kavel::test
