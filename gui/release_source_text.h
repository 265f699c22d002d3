// Where the release list came from, told as the window says it: live from
// an origin, a cache of some age, or offline with the built-in table and
// why, so a list that is not live never passes for one.
#pragma once

#include <QString>

#include "release_fetch.h"

namespace kavel::gui {

struct source_report {
    QString line;     // one line, for the list's foot and the status line
    QString details;  // what happened, and when the index is asked again
    bool offline = false;
};

source_report describe_source(const release_list &list);

}  // namespace kavel::gui
