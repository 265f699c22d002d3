// The Python version a project directory asks for, from its project files.
#pragma once

#include <cstddef>
#include <string>

namespace kavel {

// The project files, in the order they are asked.
inline constexpr const char *k_project_file_names[] = {".python-version", "pyproject.toml",
                                                       "Pipfile"};
inline constexpr int k_no_project_file = -1;

// A directory text longer than this is refused rather than cut, so that no
// file of another directory is read in its place.
inline constexpr std::size_t k_project_dir_max = 1000;
// Bytes read of one project file at most; the rest of a larger file is not
// read. Lines are read whole within it.
inline constexpr std::size_t k_project_file_read_limit = 1024 * 1024;
inline constexpr std::size_t k_version_token_size = 64;

using version_token = char[k_version_token_size];

// What a "pyproject.toml" token is taken after: these are skipped first.
inline constexpr const char *k_pyproject_skipped = " \"'<=>^~";

// Just after the "=" that gives the line's key its value: the first "=" at or
// after "requires-python", else "python_version", else "python ="; null when
// the line holds none of them, or no "=" after the one found.
const char *pyproject_value(const char *line) noexcept;

// The version text of one "pyproject.toml" line: at its value (see
// pyproject_value), k_pyproject_skipped is skipped and digits, "v", "V" and
// "." are taken (at most 63). token must be zero-filled; it stays empty when
// the line yields nothing.
void pyproject_token(const char *line, version_token &token) noexcept;

// The version text of one "Pipfile" line that mentions "python_version" or
// "python_full_version": after the line's first "=" and any blanks and
// quotes, everything up to white space or a quote (at most 63). token must be
// zero-filled; it stays empty when the line yields nothing.
void pipfile_token(const char *line, version_token &token) noexcept;

// What reading the project files of one directory gave.
struct project_reading {
    bool dir_too_long = false;        // nothing was read
    int decided = k_no_project_file;  // index into k_project_file_names
    std::string answer;               // normalised, at most 255 bytes; "" when none
    // What the answer was normalised from: the trimmed line of
    // ".python-version", the token of the other files.
    std::string read;
    std::string line;  // the line that decided, as C text
    // The first file passed over because it is there but cannot be read
    // (k_no_project_file when none), and the system's reason.
    int unreadable = k_no_project_file;
    std::string reason;
};

// Reads ".python-version", "pyproject.toml" and "Pipfile" in dir (null or ""
// meaning ".") in that order, each a regular file read up to
// k_project_file_read_limit; the first file that answers decides. A file
// that is absent, cannot be read or is no regular file is passed over.
// Throws std::bad_alloc when memory runs out.
project_reading read_project_files(const char *dir);

// Fills s_detect_buf with the answer of read_project_files. Returns
// s_detect_buf when a file answered, else a constant "". Touches no other
// state.
const char *detect_version_from_dir(const char *dir);

}  // namespace kavel
