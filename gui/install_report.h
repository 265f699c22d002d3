// What the install child tells kavel-gui over its standard output (see
// report_fields.h):
//
//   progress <phase> <done> <total> <percent> <speed>
//                       a kavel_progress report (KAVEL_PHASE_*)
//   verified <result> <detail>
//                       kavel_archive_verification after the install
//                       (KAVEL_ARCHIVE_*; the digest or the reason)
//   ok                  kavel_install_with returned 0
//   failed <category>\t<cause>\t<message>
//                       kavel_install_with failed; the library's last failure
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "report_fields.h"

namespace kavel::gui {

struct install_progress {
    int phase = 0;  // KAVEL_PHASE_*
    unsigned long long done = 0, total = 0;
    double percent = 0;
    double speed = 0;  // MiB/s while downloading
};

struct install_report {
    enum class kind { progress, verified, ok, failed };
    kind type = kind::progress;
    install_progress progress;  // progress only
    int verification = 0;       // verified only: KAVEL_ARCHIVE_*
    std::string detail;         // verified only
    reported_failure failure;   // failed only
};

std::string progress_line(const install_progress &progress);
std::string verified_line(int verification, std::string_view detail);
std::string ok_line();

// One line without its line break; nothing when it is none of the above.
std::optional<install_report> parse_install_report(std::string_view line);

}  // namespace kavel::gui
