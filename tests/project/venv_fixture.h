// Ground for the venv tests: a storage root, a working directory of its own,
// and stand-in interpreters (shell scripts) that record how they were run.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/file_tree.h"
#include "support/message_format.h"
#include "support/storage_fixture.h"
#include "support/temp_dir.h"
#include "support/working_dir_guard.h"

namespace kavel::test {

inline constexpr const char *k_record_variable = "KAVEL_TEST_VENV_RECORD";

// Stand-ins for a version's interpreter, written as its "python" or
// "python.exe".
namespace interpreters {

// Writes, one per line: the argument count, each argument, the working
// directory, and where standard output and standard error lead. The record
// file is named by an environment variable, so it only appears when the
// child got the host's environment.
inline constexpr const char *k_recorder =
    "#!/bin/sh\n"
    "out=$(readlink /proc/$$/fd/1)\n"
    "err=$(readlink /proc/$$/fd/2)\n"
    "printf '%s\\n' \"$#\" \"$@\" \"$(pwd)\" \"$out\" \"$err\" "
    "  > \"$KAVEL_TEST_VENV_RECORD\"\n"
    "echo 'noise on standard error' >&2\n"
    "exit 0\n";
inline constexpr const char *k_recorder_failing =
    "#!/bin/sh\n"
    "printf '%s\\n' \"$#\" \"$@\" > \"$KAVEL_TEST_VENV_RECORD\"\n"
    "exit 1\n";
inline constexpr const char *k_exits_1 = "#!/bin/sh\nexit 1\n";
inline constexpr const char *k_killed = "#!/bin/sh\nkill -9 $$\n";
inline constexpr const char *k_writes_config_and_fails =
    "#!/bin/sh\nprintf 'from child\\n' > \"$4/pyvenv.cfg\"\nexit 1\n";
// Writes its own "pyvenv.cfg" into the target, then ends with the status
// given in KAVEL_TEST_VENV_STATUS.
inline constexpr const char *k_writes_config =
    "#!/bin/sh\nprintf 'from the interpreter\\n' > \"$4/pyvenv.cfg\"\n"
    "exit \"$KAVEL_TEST_VENV_STATUS\"\n";
// Interrupts the host while it waits (its state turns to sleeping), then
// succeeds; the host's process id comes in KAVEL_TEST_HOST_PID.
inline constexpr const char *k_signals_host =
    "#!/bin/sh\n"
    "host=$KAVEL_TEST_HOST_PID\n"
    "until read -r _ _ state _ < /proc/$host/stat && [ \"$state\" = S ]; do :; done\n"
    "kill -USR1 $host\n"
    "exit 0\n";
// No "#!" line: only a shell would run this, and then it leaves a marker.
inline constexpr const char *k_shell_text = "touch injected\nexit 0\n";

}  // namespace interpreters

// The five lines of a minimal environment's "pyvenv.cfg".
inline std::string config_text(const std::string &home, const std::string &version,
                               const std::string &interpreter, const std::string &target) {
    return format(
        "home = %s\n"
        "include-system-site-packages = false\n"
        "version = %s\n"
        "executable = %s\n"
        "command = %s -m venv %s\n",
        home.c_str(), version.c_str(), interpreter.c_str(), interpreter.c_str(), target.c_str());
}

class venv_fixture : public storage_fixture {
   protected:
    void SetUp() override {
        storage_fixture::SetUp();
        ASSERT_TRUE(working_dir.enter(work.path()));
        environment.set(k_record_variable, record_path());
    }

    std::string record_path() const { return work / "record"; }

    // An empty version directory; returns its path.
    std::string install(const std::string &version) {
        install_dir(version);
        return version_dir(version);
    }
    static void put_program(const std::string &path, const char *content, mode_t mode = 0755) {
        write_file(path, content);
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    }

    std::string expected_config(const std::string &version, const std::string &interpreter,
                                const std::string &target) const {
        return config_text(version_dir(version), version, interpreter, target);
    }

    temp_dir work;  // the working directory during each test
    kavel::test::working_dir_guard working_dir;
};

}  // namespace kavel::test
