/*
 * Finds the Python version a directory asks for by trying its project files in a fixed order and
 * stopping at the first one with a line that answers. For each file that could be read, decide_by
 * picks the line scanner, which stores the deciding line and its version text in the
 * project_reading; read_project_files then normalises that text into the answer.
 * detect_version_from_dir copies the answer into the shared s_detect_buf, so a later call
 * overwrites the text an earlier one returned.
 */
#include "project/project_detect.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>

#include "core/export_guard.h"
#include "core/file_read.h"
#include "core/state.h"
#include "core/version.h"
#include "kavel.h"

namespace kavel {
namespace {

constexpr const char *k_no_answer = "";
// These two are positions in k_project_file_names and must follow its order; decide_by treats
// every other index as "Pipfile".
constexpr int k_python_version_file = 0;
constexpr int k_pyproject_file = 1;

bool is_space(char c) noexcept {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}
bool is_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}

// Calls each with every line of text, its line break kept, until each
// returns true. A NUL byte ends a line's text, as it ends what C text
// functions see of it; the line itself still ends at its line break.
template <typename Each>
bool for_each_line(std::string_view text, Each each) {
    std::string line;
    while (!text.empty()) {
        const std::size_t line_break = text.find('\n');
        const std::size_t length =
            line_break == std::string_view::npos ? text.size() : line_break + 1;
        const std::string_view whole = text.substr(0, length);
        // Without a NUL, find gives npos and substr keeps the whole line. With one, "3.11\0x\n" is
        // handed on as "3.11", while the next line still starts after the "\n".
        line.assign(whole.substr(0, whole.find('\0')));
        text.remove_prefix(length);
        if (each(line)) return true;
    }
    return false;
}

bool decide_by_python_version(std::string_view text, project_reading &reading) {
    return for_each_line(text, [&](std::string &line) {
        // The trim works on the raw characters and leaves line.size() as it was, so the result is
        // read back as C text.
        trim_inplace(line.data());
        const char *trimmed = line.c_str();
        if (trimmed[0] == '\0' || trimmed[0] == '#') return false;
        // The first such line decides, even when nothing is left of it.
        reading.read = trimmed;
        reading.line = trimmed;
        return true;
    });
}

bool decide_by_token(std::string_view text,
                     void (*token_of)(const char *, version_token &) noexcept,
                     project_reading &reading) {
    return for_each_line(text, [&](const std::string &line) {
        // Made afresh for each line: the token functions write no terminator, so the zero fill
        // both ends the text and marks a line that yields nothing.
        version_token token{};
        token_of(line.c_str(), token);
        if (token[0] == '\0') return false;
        reading.read = token;
        reading.line = line.c_str();
        return true;
    });
}

bool decide_by(int file, std::string_view text, project_reading &reading) {
    if (file == k_python_version_file) return decide_by_python_version(text, reading);
    return decide_by_token(text, file == k_pyproject_file ? pyproject_token : pipfile_token,
                           reading);
}

std::string normalized(const char *text) {
    char out[k_result_buf_size];
    normalize_version(text, out, sizeof out);
    return out;
}

}  // namespace

// The keys are tried by rank, not by their place in the line. For `python = "^3.11"` the result
// points at ` "^3.11"`, the blank and quote included.
const char *pyproject_value(const char *line) noexcept {
    const char *key = std::strstr(line, "requires-python");
    if (!key) key = std::strstr(line, "python_version");
    if (!key) key = std::strstr(line, "python =");
    if (!key) return nullptr;
    const char *equals = std::strchr(key, '=');
    return equals ? equals + 1 : nullptr;
}

void pyproject_token(const char *line, version_token &token) noexcept {
    const char *p = pyproject_value(line);
    if (!p) return;
    // For ` ">=3.10,<3.13"` this skips ` ">=`, then the loop takes "3.10" and stops at the comma.
    p += std::strspn(p, k_pyproject_skipped);
    std::size_t length = 0;
    while (length < k_version_token_size - 1 &&
           (is_digit(*p) || *p == 'v' || *p == 'V' || *p == '.'))
        token[length++] = *p++;
}

void pipfile_token(const char *line, version_token &token) noexcept {
    if (!std::strstr(line, "python_version") && !std::strstr(line, "python_full_version")) return;
    const char *p = std::strchr(line, '=');
    if (!p) return;
    ++p;
    // Comparison operators are not skipped here, so `python_version = ">=3.8"` yields ">=3.8",
    // where pyproject_token would yield "3.8".
    p += std::strspn(p, " \"'");
    std::size_t length = 0;
    while (length < k_version_token_size - 1 && *p != '\0' && !is_space(*p) && *p != '"' &&
           *p != '\'')
        token[length++] = *p++;
}

project_reading read_project_files(const char *dir) {
    project_reading reading;
    if (!dir || dir[0] == '\0') dir = ".";
    if (std::strlen(dir) > k_project_dir_max) {
        reading.dir_too_long = true;
        return reading;
    }
    for (int file = 0; file < static_cast<int>(std::size(k_project_file_names)); ++file) {
        const std::string path = std::string(dir) + k_separator + k_project_file_names[file];
        const file_read content = read_regular_file(path.c_str(), k_project_file_read_limit);
        // Only the first unreadable file is kept, and the search goes on. With ".python-version"
        // unreadable and an answer in "pyproject.toml", unreadable is 0 and decided is 1.
        if (content.status == file_read_status::unreadable &&
            reading.unreadable == k_no_project_file) {
            reading.unreadable = file;
            reading.reason = content.reason;
        }
        if (content.status != file_read_status::read || !decide_by(file, content.text, reading))
            continue;
        reading.decided = file;
        reading.answer = normalized(reading.read.c_str());
        return reading;
    }
    return reading;
}

const char *detect_version_from_dir(const char *dir) {
    s_detect_buf[0] = '\0';
    const project_reading reading = read_project_files(dir);
    // The index, not the text, tells whether a file answered, since a deciding line may leave an
    // empty answer.
    if (reading.decided == k_no_project_file) return k_no_answer;
    std::snprintf(s_detect_buf, sizeof s_detect_buf, "%s", reading.answer.c_str());
    return s_detect_buf;
}

}  // namespace kavel

// Needs no initialisation, and detection leaves the last error as it was,
// even when memory runs out while the files are read.
extern "C" const char *kavel_detect_version_from_dir(const char *dir) noexcept {
    kavel::saved_error before;
    kavel::save_error(before);
    const char *answer =
        kavel::guarded(kavel::k_no_answer, [dir] { return kavel::detect_version_from_dir(dir); });
    kavel::restore_error(before);
    return answer;
}
