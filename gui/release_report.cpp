/*
 * Writes and reads the lines that carry a release list from the child to the window. The writers
 * end each line with a line break, which the reader expects to be removed already; both sides
 * share the prefixes below, so they change together.
 */
#include "release_report.h"

namespace kavel::gui {
namespace {

constexpr std::string_view k_release = "release ";
constexpr std::string_view k_info = "info ";
constexpr std::string_view k_end = "end";

}  // namespace

std::string release_line(std::string_view version, std::string_view release_date) {
    return std::string(k_release) + field_text(version) + '\t' + field_text(release_date) + '\n';
}

std::string info_line(std::string_view info_json) {
    return std::string(k_info) + field_text(info_json) + '\n';
}

std::string end_line() {
    return std::string(k_end) + '\n';
}

std::optional<release_report> parse_release_report(std::string_view line) {
    if (line.starts_with(k_info))
        return release_report{
            release_report::kind::info, {}, {}, std::string(line.substr(k_info.size())), {}};
    // Compared whole, unlike the prefixed kinds: "end" with anything after it is not the end line.
    if (line == k_end) return release_report{release_report::kind::end, {}, {}, {}, {}};
    if (line.starts_with(k_failed_prefix)) {
        auto failure = parse_failure(line.substr(k_failed_prefix.size()));
        if (!failure) return std::nullopt;
        return release_report{release_report::kind::failed, {}, {}, {}, std::move(*failure)};
    }
    if (!line.starts_with(k_release)) return std::nullopt;
    line.remove_prefix(k_release.size());
    const auto tab = line.find('\t');
    // The first tab parts version from date. "release 3.12.1\t" is accepted with an empty date; a
    // line with no tab or an empty version is not.
    if (tab == 0 || tab == std::string_view::npos) return std::nullopt;
    return release_report{release_report::kind::release,
                          std::string(line.substr(0, tab)),
                          std::string(line.substr(tab + 1)),
                          {},
                          {}};
}

}  // namespace kavel::gui
