// The Python version a project directory asks for, from its project files.
#pragma once

#include <cstddef>

namespace kavel {

// Lines are read with fgets into these buffers; a longer line arrives in
// several pieces and each piece counts as a line of its own.
inline constexpr std::size_t k_python_version_line_size = 256;  // ".python-version"
inline constexpr std::size_t k_project_file_line_size = 512;    // "pyproject.toml", "Pipfile"
inline constexpr std::size_t k_version_token_size = 64;

using version_token = char[k_version_token_size];

// The version text of one "pyproject.toml" line: after the first "=" that
// follows "requires-python", else "python_version", else "python =", the
// leading blanks, quotes and comparison signs are skipped and digits, "v",
// "V" and "." are taken (at most 63). token must be zero-filled; it stays
// empty when the line yields nothing.
void pyproject_token(const char *line, version_token &token) noexcept;

// The version text of one "Pipfile" line that mentions "python_version" or
// "python_full_version": after the line's first "=" and any blanks and
// quotes, everything up to white space or a quote (at most 63). token must be
// zero-filled; it stays empty when the line yields nothing.
void pipfile_token(const char *line, version_token &token) noexcept;

// Fills s_detect_buf from ".python-version", "pyproject.toml" or "Pipfile"
// in dir (null or "" meaning "."), first answer wins. Returns s_detect_buf
// when a file answered, else a constant "". Touches no other state.
const char *detect_version_from_dir(const char *dir) noexcept;

}  // namespace kavel
