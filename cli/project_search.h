// The project a directory belongs to: the directory itself or the nearest
// parent holding ".python-version", "pyproject.toml" or "Pipfile", and the
// version it asks for.
#pragma once

#include <optional>
#include <string>

#include "version_request.h"

namespace kavel::cli {

inline constexpr const char *k_project_files[] = {".python-version", "pyproject.toml", "Pipfile"};

// start, then its parents up to the root: the first directory that holds
// one of the project files (made absolute). Nothing when none does.
std::optional<std::string> find_project_dir(const std::string &start);

// The nearest file of one name in start or its parents.
std::optional<std::string> find_file_upwards(const std::string &start, const char *name);

// What the library reads from a single project file, as if the file stood
// alone in its directory. Empty when it names no version.
std::string library_answer_of_file(const std::string &file);

struct project_version {
    std::string dir;     // the project directory
    std::string file;    // the file that decided; empty when none answers
    std::string answer;  // the library's answer for dir, unchanged; may be empty
    // requires-python of "pyproject.toml" when that file decided and the
    // range reads as a specifier.
    std::optional<specifier> requires_python;

    // The request the command works with: the specifier when there is one
    // (the newest that fits, not the lower bound the library reports),
    // else the library's answer. Nothing when that is no request ("*").
    std::optional<version_request> request() const;
    // "3.12 from /path/.python-version"
    std::string described() const;
};

// The project of start (see find_project_dir). Nothing when no directory
// up to the root holds a project file.
std::optional<project_version> find_project_version(const std::string &start);

// The value of the first "requires-python" line of a pyproject.toml text,
// without its quotes, when it reads as a specifier.
std::optional<specifier> requires_python_of(const std::string &pyproject_text);

}  // namespace kavel::cli
