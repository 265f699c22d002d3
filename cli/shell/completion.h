// Shell completion scripts, written from a description of the command line
// that is read off the parser, so they complete what the command accepts.
#pragma once

#include <string>
#include <vector>

namespace kavel::cli {

// What an argument or an option's value completes to.
enum class completes { nothing, installed_version, release, directory, command_name, shell_name };

struct completion_option {
    std::vector<std::string> names;  // "-q", "--quiet"
    std::string help;
    bool takes_value = false;
    completes value = completes::nothing;
};

struct completion_command {
    std::string name;
    std::string summary;
    std::vector<completion_option> options;  // its own, beside the global ones
    completes argument = completes::nothing;
};

struct completion_model {
    std::vector<completion_option> global_options;
    std::vector<completion_command> commands;
};

// The shells a script is written for.
inline constexpr const char *k_completion_shells[] = {"bash", "zsh", "fish"};

// The script for one of k_completion_shells; empty for another name.
// Versions are completed by asking `kavel completion SHELL --versions
// installed` (or `remote`), with the --root given on the line being
// completed.
std::string completion_script(const std::string &shell, const completion_model &model);

}  // namespace kavel::cli
