#include "install_report.h"

#include <charconv>
#include <cstdio>

namespace kavel::gui {
namespace {

constexpr std::string_view k_progress = "progress ";
constexpr std::string_view k_ok = "ok";

std::optional<double> number_at(std::string_view &text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc()) return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return value;
}

}  // namespace

std::string progress_line(double percent, double speed) {
    char line[64];
    const auto length = std::snprintf(line, sizeof line, "progress %.3f %.6f\n", percent, speed);
    return std::string(line, static_cast<std::size_t>(length));
}

std::string ok_line() {
    return std::string(k_ok) + "\n";
}

std::optional<install_report> parse_install_report(std::string_view line) {
    if (line == k_ok) return install_report{install_report::kind::ok, 0, 0, {}};
    if (line.starts_with(k_failed_prefix)) {
        auto failure = parse_failure(line.substr(k_failed_prefix.size()));
        if (!failure) return std::nullopt;
        return install_report{install_report::kind::failed, 0, 0, std::move(*failure)};
    }
    if (!line.starts_with(k_progress)) return std::nullopt;
    line.remove_prefix(k_progress.size());
    const auto percent = number_at(line);
    if (!percent || !line.starts_with(' ')) return std::nullopt;
    line.remove_prefix(1);
    const auto speed = number_at(line);
    if (!speed || !line.empty()) return std::nullopt;
    return install_report{install_report::kind::progress, *percent, *speed, {}};
}

}  // namespace kavel::gui
