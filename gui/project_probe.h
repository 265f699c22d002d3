// What a project directory asks for, and which of its files says so.
// Called on the library thread.
#pragma once

#include <QString>

namespace kavel::gui {

struct project_request {
    QString dir;
    QString version;  // as kavel_detect_version_from_dir returns it; "" for none
    QString file;     // ".python-version", "pyproject.toml" or "Pipfile"; "" for none
};

project_request probe_project(const QString &dir);

}  // namespace kavel::gui
