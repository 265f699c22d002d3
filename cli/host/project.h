// The project a directory belongs to, as the library finds it: the
// directory itself or the nearest parent holding ".python-version",
// "pyproject.toml" or "Pipfile", the file that decided and its request.
#pragma once

#include <optional>
#include <string>

namespace kavel::cli {

struct project {
    std::string dir;       // the project directory
    std::string file;      // the deciding (or unreadable) file; empty when none
    std::string kind;      // its name: ".python-version", "pyproject.toml", "Pipfile"
    std::string request;   // what the deciding file asks for, kept whole
    std::string detected;  // kavel_detect_version_from_dir's answer for dir
    std::optional<std::string> unreadable;  // why file cannot be read

    // What the project asks for: the deciding file's request, or where a
    // project file could not be read, what the others gave.
    std::string asked() const { return unreadable ? detected : request; }
    // "3.12 from /path/.python-version": the request as the library reads it.
    std::string described() const;
};

struct project_search {
    enum class outcome { found, none, failed };
    outcome result = outcome::none;
    project found;  // with outcome::found
};

// The project of start (empty: the working directory). failed leaves the
// library's reason as the last error.
project_search find_project(const std::string &start);

}  // namespace kavel::cli
