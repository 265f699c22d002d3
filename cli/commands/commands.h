// The kavel commands. Each returns the process exit code: 0 on success, 1
// when the operation fails (the reason on standard error), 2 for an empty
// argument.
#pragma once

#include <string>
#include <vector>

#include "command_line/command_table.h"

namespace kavel::cli {

struct list_options {
    std::string root;
    bool remote = false;
    bool refresh = false;  // with remote: fetch the release index even when the cache is fresh
    bool json = false;
    std::string prefix;  // only versions whose leading components it gives
    bool prefix_given = false;
};
int run_list(const list_options &options);

struct install_options {
    std::string root;
    std::vector<std::string> versions;  // none: the version the project asks for
    bool reinstall = false;
};
int run_install(const install_options &options);

struct version_options {
    std::string root;
    std::string version;
};
int run_uninstall(const version_options &options);
int run_use(const version_options &options);
int run_enable_pip(const version_options &options);

struct current_options {
    std::string root;
};
int run_current(const current_options &options);

struct detect_options {
    std::string root;  // accepted like everywhere; detection reads no storage tree
    std::string dir = ".";
};
int run_detect(const detect_options &options);

struct venv_options {
    std::string root;
    std::string python;  // when not given: the project's version if installed, else the active one
    bool python_given = false;
    std::string dir;
};
int run_venv(const venv_options &options);

struct pin_options {
    std::string root;
    std::string version;  // empty: print the pinned version
    bool force = false;   // pin a request that no release matches
};
int run_pin(const pin_options &options);

struct which_options {
    std::string root;
    std::string version;  // empty: the active version
    bool version_given = false;
};
int run_which(const which_options &options);

struct clean_options {
    std::string root;
    bool all = false;  // every kept archive, not only those of versions not installed
};
int run_clean(const clean_options &options);

}  // namespace kavel::cli
