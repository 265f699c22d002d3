/*
 * Writes one file for each non-null member; a null one is skipped, so a file already in the
 * directory stays as it is.
 */
#include "support/project_files.h"

#include "support/file_tree.h"

namespace kavel::test {

void write_project(const std::string &dir, const project_files &files) {
    if (files.python_version) write_file(dir + "/" + k_python_version, files.python_version);
    if (files.pyproject) write_file(dir + "/" + k_pyproject, files.pyproject);
    if (files.pipfile) write_file(dir + "/" + k_pipfile, files.pipfile);
}

}  // namespace kavel::test
