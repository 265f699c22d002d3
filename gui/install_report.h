// What the install child tells kavel-gui over its standard output (see
// report_fields.h):
//
//   progress <percent> <speed>   a ProgressCallback report
//   ok                           kavel_install returned 0
//   failed <category>\t<cause>\t<message>
//                                kavel_install failed; the library's last failure
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "report_fields.h"

namespace kavel::gui {

struct install_report {
    enum class kind { progress, ok, failed };
    kind type = kind::progress;
    double percent = 0;
    double speed = 0;          // MiB/s; 0 while unpacking
    reported_failure failure;  // failed only
};

std::string progress_line(double percent, double speed);
std::string ok_line();

// One line without its line break; nothing when it is none of the above.
std::optional<install_report> parse_install_report(std::string_view line);

}  // namespace kavel::gui
