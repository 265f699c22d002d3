// What the install child tells kavel-gui over its standard output: one line
// per event, so a reader can act on each complete line as it arrives.
//
//   progress <percent> <speed>   a ProgressCallback report
//   ok                           kavel_install returned 0
//   failed <message>             kavel_install failed; the library's last error
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kavel::gui {

struct install_report {
    enum class kind { progress, ok, failed };
    kind type = kind::progress;
    double percent = 0;
    double speed = 0;     // MiB/s; 0 while unpacking
    std::string message;  // failed only
};

std::string progress_line(double percent, double speed);
std::string ok_line();
// Line breaks in the message become blanks, so it stays one line.
std::string failed_line(std::string_view message);

// One line without its line break; nothing when it is none of the above.
std::optional<install_report> parse_report_line(std::string_view line);

}  // namespace kavel::gui
