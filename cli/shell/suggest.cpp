/*
 * Finds the name a mistyped command or option was probably meant to be, and words the error. Both
 * message functions go through closest_name, which measures each candidate with edit_distance;
 * when none is near enough the message ends without a suggestion.
 */
#include "shell/suggest.h"

#include <algorithm>

namespace kavel::cli {
namespace {

constexpr std::size_t k_short_name = 4;
constexpr std::size_t k_short_name_edits = 1;
constexpr std::size_t k_long_name_edits = 2;

}  // namespace

std::size_t edit_distance(std::string_view a, std::string_view b) {
    // Optimal string alignment: three rows of the classic table.
    std::vector<std::size_t> before(b.size() + 1), previous(b.size() + 1), row(b.size() + 1);
    // Making j letters out of nothing takes j insertions. With an empty a this row is already the
    // result.
    for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            row[j] = std::min({previous[j] + 1, row[j - 1] + 1, previous[j - 1] + cost});
            // Two swapped neighbours count as one edit, not two substitutions: "isntall" is 1 away
            // from "install". before is the row for i - 2, so it means something only from i = 2
            // on.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                row[j] = std::min(row[j], before[j - 2] + 1);
        }
        // Rotates the buffers: before takes row i - 1, previous takes row i, and the oldest is
        // left to be overwritten. That is why the result is read from previous.
        std::swap(before, previous);
        std::swap(previous, row);
    }
    return previous[b.size()];
}

std::optional<std::string> closest_name(std::string_view typed,
                                        const std::vector<std::string> &candidates) {
    // Dashes count towards the length: "use" allows one edit, "--rot" two.
    const std::size_t allowed =
        typed.size() <= k_short_name ? k_short_name_edits : k_long_name_edits;
    std::optional<std::string> best;
    std::size_t best_distance = allowed + 1;
    for (const std::string &candidate : candidates) {
        const std::size_t distance = edit_distance(typed, candidate);
        if (distance < best_distance) {
            best = candidate;
            best_distance = distance;
        }
    }
    return best;
}

std::string unknown_option_message(const std::string &typed,
                                   const std::vector<std::string> &options) {
    std::string message = "unknown option: " + typed;
    if (auto near = closest_name(typed, options)) message += "; did you mean '" + *near + "'?";
    return message;
}

std::string unknown_command_message(const std::string &typed,
                                    const std::vector<std::string> &commands) {
    std::string message = "unknown command: " + typed;
    if (auto near = closest_name(typed, commands)) message += "; did you mean '" + *near + "'?";
    return message;
}

}  // namespace kavel::cli
