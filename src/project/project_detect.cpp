#include "project/project_detect.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/c_handles.h"
#include "core/state.h"
#include "core/version.h"
#include "kavel.h"

namespace kavel {
namespace {

constexpr const char *k_no_answer = "";

bool is_space(char c) noexcept {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}
bool is_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}

// strchr would match the terminator, so the end of the line is checked first.
bool is_one_of(char c, const char *set) noexcept {
    return c != '\0' && std::strchr(set, c);
}

file_handle open_project_file(const char *dir, const char *name) noexcept {
    char path[k_long_path_size];
    std::snprintf(path, sizeof path, "%.1000s/%s", dir, name);
    return file_handle{std::fopen(path, "r")};
}

void answer(const char *text) noexcept {
    normalize_version(text, s_detect_buf, sizeof s_detect_buf);
}

bool answer_from_python_version_file(const char *dir) noexcept {
    const file_handle file = open_project_file(dir, ".python-version");
    if (!file) return false;
    char line[k_python_version_line_size];
    while (std::fgets(line, sizeof line, file.get())) {
        trim_inplace(line);
        if (line[0] == '\0' || line[0] == '#') continue;
        // The first such line decides, even when nothing is left of it.
        answer(line);
        return true;
    }
    return false;
}

bool answer_from_token_file(const char *dir, const char *name,
                            void (*token_of)(const char *, version_token &) noexcept) noexcept {
    const file_handle file = open_project_file(dir, name);
    if (!file) return false;
    char line[k_project_file_line_size];
    while (std::fgets(line, sizeof line, file.get())) {
        version_token token{};
        token_of(line, token);
        if (token[0] == '\0') continue;
        answer(token);
        return true;
    }
    return false;
}

}  // namespace

void pyproject_token(const char *line, version_token &token) noexcept {
    const char *key = std::strstr(line, "requires-python");
    if (!key) key = std::strstr(line, "python_version");
    if (!key) key = std::strstr(line, "python =");
    if (!key) return;
    const char *p = std::strchr(key, '=');
    if (!p) return;
    ++p;
    while (is_one_of(*p, " \"'<=>^~")) ++p;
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
    while (is_one_of(*p, " \"'")) ++p;
    std::size_t length = 0;
    while (length < k_version_token_size - 1 && *p != '\0' && !is_space(*p) && *p != '"' &&
           *p != '\'')
        token[length++] = *p++;
}

const char *detect_version_from_dir(const char *dir) noexcept {
    s_detect_buf[0] = '\0';
    if (!dir || dir[0] == '\0') dir = ".";
    if (answer_from_python_version_file(dir) ||
        answer_from_token_file(dir, "pyproject.toml", pyproject_token) ||
        answer_from_token_file(dir, "Pipfile", pipfile_token))
        return s_detect_buf;
    return k_no_answer;
}

}  // namespace kavel

// No initialisation and no guard: the worker cannot throw, and detection must
// leave the last error alone.
extern "C" const char *kavel_detect_version_from_dir(const char *dir) noexcept {
    return kavel::detect_version_from_dir(dir);
}
