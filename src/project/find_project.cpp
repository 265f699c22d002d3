#include "project/find_project.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "core/export_guard.h"
#include "core/file_read.h"
#include "core/fs.h"
#include "core/json_text.h"
#include "core/state.h"
#include "project/project_detect.h"

namespace kavel {
namespace {

namespace fs = std::filesystem;

constexpr const char *k_no_project = "null";
constexpr const char *k_failed = "";

std::string s_project_json;

// path made absolute, "." and ".." resolved in the text (links are not
// followed), without a final "/" unless it is "/". As given when the working
// directory cannot be known.
std::string lexically_absolute(const char *path) {
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    std::string text = error ? std::string(path) : absolute.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

std::string file_in(const std::string &dir, const char *name) {
    return dir == "/" ? dir + name : dir + "/" + name;
}

// Something is at path: a file, or an entry that cannot be looked at. Only
// an error that says nothing can be there makes it absent, so a file that
// cannot be read is reported rather than passed for a parent's.
bool is_there(const std::string &path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 || !names_no_file(errno);
}

bool holds_project_file(const std::string &dir) {
    for (const char *name : k_project_file_names)
        if (is_there(file_in(dir, name))) return true;
    return false;
}

std::optional<std::string> nearest_project_dir(std::string dir) {
    while (true) {
        if (holds_project_file(dir)) return dir;
        std::string parent = parent_dir(dir);
        if (parent == dir || parent == ".") return std::nullopt;  // "/", or a relative start
        dir = std::move(parent);
    }
}

std::string trimmed(std::string_view text) {
    auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return std::string(text);
}

// The deciding line's quoted value kept whole (">=3.10,<3.13", "^3.11"),
// when the token was read inside the quotes; else the token itself.
std::string pyproject_request(const project_reading &reading) {
    const char *value = pyproject_value(reading.line.c_str());
    const char *token = value + std::strspn(value, k_pyproject_skipped);
    const char *open = value + std::strspn(value, " ");
    if (*open != '"' && *open != '\'') return reading.read;
    const char *close = std::strchr(open + 1, *open);
    if (!close || close < token) return reading.read;
    return trimmed(std::string_view(open + 1, static_cast<std::size_t>(close - open - 1)));
}

std::string request_of(const project_reading &reading) {
    const std::string_view kind = k_project_file_names[reading.decided];
    if (kind == ".python-version") return reading.answer;
    if (kind == "pyproject.toml") return pyproject_request(reading);
    return reading.read;
}

// Written by hand rather than through the JSON library: a path need not be
// UTF-8, and a version cut to its bound can end inside a character. Such
// bytes are escaped as the installed list escapes them.
std::string project_text(const std::string &dir, const project_reading &reading) {
    std::optional<std::string> file, kind, request, unreadable;
    const int named =
        reading.unreadable != k_no_project_file ? reading.unreadable : reading.decided;
    if (named != k_no_project_file) {
        file = file_in(dir, k_project_file_names[named]);
        kind = k_project_file_names[named];
        if (reading.unreadable != k_no_project_file)
            unreadable = reading.reason;
        else
            request = request_of(reading);
    }
    std::string out = "{";
    append_json_member(out, "dir", dir);
    append_json_member(out, "file", file);
    append_json_member(out, "kind", kind);
    append_json_member(out, "request", request);
    append_json_member(out, "detected", reading.answer);
    append_json_member(out, "unreadable", unreadable);
    out += '}';
    return out;
}

}  // namespace

std::string find_project_json(const char *dir) {
    const std::string start = lexically_absolute(dir && dir[0] != '\0' ? dir : ".");
    if (start.size() > k_project_dir_max) {
        set_error(error_category::invalid_argument, "Project directory path is too long: %s",
                  start.c_str());
        return k_failed;
    }
    const std::optional<std::string> project = nearest_project_dir(start);
    if (!project) return k_no_project;
    return project_text(*project, read_project_files(project->c_str()));
}

}  // namespace kavel

extern "C" const char *kavel_find_project_json(const char *dir) noexcept {
    return kavel::guarded(kavel::k_failed, [dir] {
        kavel::s_project_json = kavel::find_project_json(dir);
        return kavel::s_project_json.c_str();
    });
}
