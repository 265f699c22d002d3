// "did you mean 'install'?" for a mistyped name.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavel::cli {

// Edits (insertions, deletions, substitutions, and swaps of two neighbours)
// that turn a into b.
std::size_t edit_distance(std::string_view a, std::string_view b);

// The candidate nearest to typed, when it is near enough to be a slip of
// the fingers: at most one edit for names of up to four letters, two for
// longer ones. Ties go to the first candidate.
std::optional<std::string> closest_name(std::string_view typed,
                                        const std::vector<std::string> &candidates);

// "unknown command: instal; did you mean 'install'?"
std::string unknown_command_message(const std::string &typed,
                                    const std::vector<std::string> &commands);
// "unknown option: --reinstal; did you mean '--reinstall'?"
std::string unknown_option_message(const std::string &typed,
                                   const std::vector<std::string> &options);

}  // namespace kavel::cli
