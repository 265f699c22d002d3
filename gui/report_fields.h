// What the children of kavel-gui (the install and the release fetch) write
// to their standard output: one line per report, so the window acts on each
// complete line as it arrives. The fields of a failure, shared by both.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kavel::gui {

// A failure as a child reports it: "failed <category>\t<cause>\t<message>\n".
struct reported_failure {
    int category = 0;  // KAVEL_ERROR_*
    std::string cause;
    std::string message;
};

inline constexpr std::string_view k_failed_prefix = "failed ";

// text with its tabs and line breaks made blanks, fit for a field.
std::string field_text(std::string_view text);

// Tabs and line breaks inside the texts become blanks, so the line stays one.
std::string failed_line(const reported_failure &failure);
// The rest of a "failed " line, after the prefix.
std::optional<reported_failure> parse_failure(std::string_view fields);

// The library's last failure, on the child's only thread.
reported_failure last_reported_failure();

// Writes all of text to standard output; false when the reader has gone.
bool write_out(std::string_view text);

}  // namespace kavel::gui
