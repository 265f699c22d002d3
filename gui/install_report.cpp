/*
 * Writes an install's reports as single lines of text and reads them back. The writers end a line
 * with a line break, while the reader expects it already stripped. Parsing tells the kinds apart
 * by their opening word, then eats the view from the front, number by number. Nothing is kept
 * between lines, and one malformed number rejects the line as a whole.
 */
#include "install_report.h"

#include <charconv>
#include <cstdio>

namespace kavel::gui {
namespace {

constexpr std::string_view k_progress = "progress ";
constexpr std::string_view k_verified = "verified ";
constexpr std::string_view k_ok = "ok";

// A number and the blank after it (none after the last).
template <typename Number>
std::optional<Number> number_at(std::string_view &text, bool last = false) {
    // from_chars skips no blanks, so exactly one may stand between two numbers: "3 70 " gives 3
    // and leaves "70 ", while a doubled blank makes the next read fail. A last number has to use
    // up the text.
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc()) return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    if (last) return text.empty() ? std::optional<Number>(value) : std::nullopt;
    if (!text.starts_with(' ')) return std::nullopt;
    text.remove_prefix(1);
    return value;
}

}  // namespace

// The format spells out the opening word itself, which must stay equal to k_progress or the reader
// drops the line.
std::string progress_line(const install_progress &progress) {
    char line[160];
    const auto length =
        std::snprintf(line, sizeof line, "progress %d %llu %llu %.3f %.6f\n", progress.phase,
                      progress.done, progress.total, progress.percent, progress.speed);
    return std::string(line, static_cast<std::size_t>(length));
}

std::string verified_line(int verification, std::string_view detail) {
    return std::string(k_verified) + std::to_string(verification) + ' ' + field_text(detail) + '\n';
}

std::string ok_line() {
    return std::string(k_ok) + "\n";
}

std::optional<install_report> parse_install_report(std::string_view line) {
    install_report report;
    if (line == k_ok) {
        report.type = install_report::kind::ok;
        return report;
    }
    if (line.starts_with(k_failed_prefix)) {
        auto failure = parse_failure(line.substr(k_failed_prefix.size()));
        if (!failure) return std::nullopt;
        report.type = install_report::kind::failed;
        report.failure = std::move(*failure);
        return report;
    }
    if (line.starts_with(k_verified)) {
        line.remove_prefix(k_verified.size());
        // The blank after the number is required even when the detail is empty; verified_line
        // writes it either way.
        const auto verification = number_at<int>(line);
        if (!verification) return std::nullopt;
        report.type = install_report::kind::verified;
        report.verification = *verification;
        report.detail = line;
        return report;
    }
    if (!line.starts_with(k_progress)) return std::nullopt;
    line.remove_prefix(k_progress.size());
    const auto phase = number_at<int>(line);
    // A number is read only if the one before it was, so a set speed proves that all five can be
    // dereferenced.
    const auto done = phase ? number_at<unsigned long long>(line) : std::nullopt;
    const auto total = done ? number_at<unsigned long long>(line) : std::nullopt;
    const auto percent = total ? number_at<double>(line) : std::nullopt;
    const auto speed = percent ? number_at<double>(line, true) : std::nullopt;
    if (!speed) return std::nullopt;
    report.progress = {*phase, *done, *total, *percent, *speed};
    return report;
}

}  // namespace kavel::gui
