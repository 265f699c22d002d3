// The files that name a project's Python version, as tests write them into
// a directory.
#pragma once

#include <string>

namespace kavel::test {

inline constexpr const char *k_python_version = ".python-version";
inline constexpr const char *k_pyproject = "pyproject.toml";
inline constexpr const char *k_pipfile = "Pipfile";

// The project files of one directory; null means the file is absent.
struct project_files {
    const char *python_version;
    const char *pyproject;
    const char *pipfile;
};

// Writes the files that are not null into dir, which exists.
void write_project(const std::string &dir, const project_files &files);

}  // namespace kavel::test
