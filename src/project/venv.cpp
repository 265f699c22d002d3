#include "project/venv.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "catalogue/installed.h"
#include "core/c_handles.h"
#include "core/export_guard.h"
#include "core/fs.h"
#include "core/state.h"
#include "core/version.h"
#include "kavel.h"
#include "project/child_process.h"

namespace kavel {
namespace {

// What mkdir_p takes whole.
constexpr std::size_t k_max_target_length = k_long_path_size - 1;

bool interpreter_made_env(const path_buf &interpreter, const char *target_dir) noexcept {
    if (!is_regular_file(interpreter)) return false;
    // Isolated: neither the working directory nor PYTHONPATH comes first on
    // the module path, so a "venv.py" of the user's project cannot run.
    const char *const argv[] = {interpreter, "-I", "-m", "venv", target_dir, nullptr};
    return run_and_wait(interpreter, argv);
}

int report_config_failure(const char *target_dir, int error) {
    set_error(error_category::file_system, "Failed to create pyvenv.cfg in %s", target_dir);
    set_error_cause(std::strerror(error));
    return -1;
}

// The paths below the target hold its whole text, not only its first 1000
// characters, so that "bin" and "pyvenv.cfg" always land in the directory the
// interpreter was given; for shorter targets the paths are the same.
int write_minimal_env(const char *name, const path_buf &home, const path_buf &interpreter,
                      const char *target_dir) {
    const std::string target = target_dir;
    const std::string bin_dir = target + k_separator + "bin";
    const std::string config_path = target + k_separator + "pyvenv.cfg";

    // mkdir_p would cut a longer path and create a shortened name in the target.
    if (bin_dir.size() < k_long_path_size)
        mkdir_p(bin_dir.c_str());
    else
        ::mkdir(bin_dir.c_str(), k_dir_mode);

    const std::string config = std::string("home = ") + home +
                               "\ninclude-system-site-packages = false\nversion = " + name +
                               "\nexecutable = " + interpreter + "\ncommand = " + interpreter +
                               " -m venv " + target + "\n";
    file_handle file{std::fopen(config_path.c_str(), "w")};
    if (!file) return report_config_failure(target_dir, errno);
    // A full disk shows only when the buffer is written out, at the close.
    int error = 0;
    if (std::fwrite(config.data(), 1, config.size(), file.get()) != config.size()) error = errno;
    if (std::fclose(file.release()) != 0 && error == 0) error = errno;
    if (error == 0) return 0;
    // A torn configuration would pass for an environment.
    ::unlink(config_path.c_str());
    return report_config_failure(target_dir, error);
}

}  // namespace

int create_venv(const char *version, const char *target_dir) {
    if (!target_dir || target_dir[0] == '\0') {
        set_error(error_category::invalid_argument, "target_dir cannot be empty");
        return -1;
    }
    // mkdir_p would cut a longer target and create a stray directory under
    // the shorter name.
    if (std::strlen(target_dir) > k_max_target_length) {
        set_error(error_category::invalid_argument, "target_dir is too long: %s", target_dir);
        return -1;
    }
    // The target is written into a line of "pyvenv.cfg".
    if (std::strpbrk(target_dir, "\n\r")) {
        set_error(error_category::invalid_argument, "target_dir contains a line break: %s",
                  target_dir);
        return -1;
    }

    char name[k_version_name_size];
    if (version && version[0] != '\0') {
        normalize_version(version, name, sizeof name);
    } else {
        const char *active = read_current_version();
        if (active[0] == '\0') {
            set_error(error_category::not_installed, "No active Python version specified or found");
            return -1;
        }
        std::snprintf(name, sizeof name, "%s", active);
    }

    path_buf home;
    version_dir_path(home, name);
    // Refused before anything is created: such a name is no version directory.
    if (!is_version_component(name) || !is_directory(home)) {
        set_error(error_category::not_installed, "Python version %s is not installed at %s", name,
                  home);
        return -1;
    }

    mkdir_p(target_dir);
    path_buf interpreter;
    interpreter_file_path(interpreter, home);
    if (interpreter_made_env(interpreter, target_dir)) return 0;
    return write_minimal_env(name, home, interpreter, target_dir);
}

}  // namespace kavel

extern "C" int kavel_create_venv(const char *version, const char *target_dir) noexcept {
    return kavel::guarded(-1, [&] {
        if (!kavel::ensure_initialized()) return -1;
        return kavel::create_venv(version, target_dir);
    });
}
