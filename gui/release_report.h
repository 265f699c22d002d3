// What the release child tells kavel-gui over its standard output (see
// report_fields.h), once the library has answered:
//
//   release <version>\t<date>    one per release, newest first
//   info <json>                  where the list came from, as
//                                kavel_release_list_info_json says
//   failed <category>\t<cause>\t<message>
//                                the release index could not be had; the
//                                list above came from the cache or the table
//   end                          nothing follows
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "report_fields.h"

namespace kavel::gui {

struct release_report {
    enum class kind { release, info, failed, end };
    kind type = kind::end;
    std::string version, release_date;  // release only
    std::string info;                   // info only
    reported_failure failure;           // failed only
};

std::string release_line(std::string_view version, std::string_view release_date);
std::string info_line(std::string_view info_json);
std::string end_line();

// One line without its line break; nothing when it is none of the above.
std::optional<release_report> parse_release_report(std::string_view line);

}  // namespace kavel::gui
