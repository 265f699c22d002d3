/*
 * Turns a failure into one line of tab-separated fields and back, and writes text to standard
 * output. failed_line blanks the tabs and line breaks inside both texts, and that lets
 * parse_failure trust the first two tabs as separators. last_reported_failure fills the same
 * struct from the library's own error state.
 */
#include "report_fields.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "kavel.h"

namespace kavel::gui {
namespace {

void append_field(std::string &line, std::string_view text) {
    for (char c : text) line += (c == '\t' || c == '\n' || c == '\r') ? ' ' : c;
}

}  // namespace

std::string field_text(std::string_view text) {
    std::string field;
    append_field(field, text);
    return field;
}

std::string failed_line(const reported_failure &failure) {
    std::string line(k_failed_prefix);
    line += std::to_string(failure.category) + '\t';
    append_field(line, failure.cause);
    line += '\t';
    append_field(line, failure.message);
    return line + '\n';
}

std::optional<reported_failure> parse_failure(std::string_view fields) {
    reported_failure failure;
    const auto [end, error] =
        std::from_chars(fields.data(), fields.data() + fields.size(), failure.category);
    // The end of fields is tested before *end is read, because a string_view has no terminator to
    // stop on. "3\tdisk full\tno space" gives category 3; a number with no tab after it is
    // refused.
    if (error != std::errc() || end == fields.data() + fields.size() || *end != '\t')
        return std::nullopt;
    fields.remove_prefix(static_cast<std::size_t>(end - fields.data()) + 1);
    const auto tab = fields.find('\t');
    if (tab == std::string_view::npos) return std::nullopt;
    failure.cause = fields.substr(0, tab);
    failure.message = fields.substr(tab + 1);
    return failure;
}

reported_failure last_reported_failure() {
    return {kavel_last_error_category(), kavel_last_error_cause(), kavel_last_error()};
}

bool write_out(std::string_view text) {
    std::size_t written = 0;
    while (written < text.size()) {
        // One write may take only part of the text, so each pass goes on from written.
        const ssize_t n = ::write(STDOUT_FILENO, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace kavel::gui
