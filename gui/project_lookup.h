// What a project folder asks for, as the library finds it (the folder or
// the nearest parent with a project file, the file that decided, the
// request kept whole), and the newest installed version that satisfies it.
// Called on the library thread.
#pragma once

#include <QString>

namespace kavel::gui {

struct project_lookup {
    QString chosen;      // the folder the user chose
    bool found = false;  // a project file is there or above
    QString dir;         // the project's folder: chosen or a parent
    QString file;        // the deciding (or unreadable) file's path; "" for none
    QString kind;        // ".python-version", "pyproject.toml" or "Pipfile"
    QString request;     // what the file asks for, whole; "" for none
    QString unreadable;  // the system's reason a project file could not be read
    // The newest installed version that satisfies the request; "" when
    // none does (or nothing is asked).
    QString preferred;
};

// "" for request when dir names nothing; reads the installed versions.
project_lookup look_up_project(const QString &dir);

}  // namespace kavel::gui
