/*
 * Climbs from a directory to the nearest one holding a project file and works out which file
 * decided the version there. The climb is shared by the search for a project and the search for a
 * single file name. find_project_version asks the library about the whole directory first. When
 * several project files are present, it then asks about each one alone, through a link in a
 * scratch directory, until an answer agrees. For "pyproject.toml" it also reads the range itself,
 * and keeps it only when it fits the library's answer.
 */
#include "project_search.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

#include "kavel.h"

namespace kavel::cli {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_requires_python = "requires-python";

// stat follows links, so a dangling link counts as absent. The kind is not checked: a directory of
// that name counts as present.
bool present(const fs::path &path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0;
}

// An empty start means the current directory. The normalising works on the text alone, so
// "/a/b/../c" becomes "/a/c" without looking at links.
fs::path absolute_dir(const std::string &start) {
    std::error_code error;
    fs::path dir = fs::absolute(start.empty() ? "." : start, error);
    return error ? fs::path(start) : dir.lexically_normal();
}

// The parent of a normalised absolute path; "/" is its own parent.
fs::path parent_of(const fs::path &dir) {
    // A path ending in a slash has no filename, and its parent_path only drops the slash. "/a/b/"
    // is therefore first cut to "/a/b" and then to "/a"; otherwise the same directory would be
    // tried twice.
    fs::path without_slash = dir.has_filename() ? dir : dir.parent_path();
    return without_slash.parent_path();
}

template <typename Found>
std::optional<std::string> search_upwards(const std::string &start, Found found) {
    fs::path dir = absolute_dir(start);
    while (true) {
        if (found(dir)) {
            std::string text = dir.string();
            // The size test keeps the root itself as "/".
            if (text.size() > 1 && text.ends_with('/')) text.pop_back();
            return text;
        }
        fs::path parent = parent_of(dir);
        // The root is its own parent, which ends the climb. The empty case ends it for a path that
        // could not be made absolute.
        if (parent == dir || parent.empty()) return std::nullopt;
        dir = parent;
    }
}

// A directory of the system's temporary area, removed with what it holds.
class scratch_dir {
   public:
    scratch_dir() {
        const char *base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/kavel-probe-XXXXXX";
        // mkdtemp replaces the X characters within pattern. On failure path_ stays empty, which
        // the destructor and library_answer_of_file take as having no directory.
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~scratch_dir() {
        if (path_.empty()) return;
        std::error_code ignored;
        // remove_all deletes a link and not its target, so the project file linked from here
        // stays. The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
        fs::remove_all(path_, ignored);
    }
    // A copy would make two owners remove the same directory.
    scratch_dir(const scratch_dir &) = delete;
    scratch_dir &operator=(const scratch_dir &) = delete;
    const std::string &path() const { return path_; }

   private:
    std::string path_;
};

}  // namespace

std::optional<std::string> find_project_dir(const std::string &start) {
    return search_upwards(start, [](const fs::path &dir) {
        for (const char *name : k_project_files)
            if (present(dir / name)) return true;
        return false;
    });
}

std::optional<std::string> find_file_upwards(const std::string &start, const char *name) {
    auto dir = search_upwards(start, [name](const fs::path &at) { return present(at / name); });
    if (!dir) return std::nullopt;
    return (fs::path(*dir) / name).string();
}

std::string library_answer_of_file(const std::string &file) {
    // The library reads a directory, three files in a fixed order; to learn
    // what one file says, show it a directory where that file stands alone
    // (a link to it), so the reading stays the library's own.
    scratch_dir scratch;
    if (scratch.path().empty()) return {};
    const std::string link = scratch.path() + "/" + fs::path(file).filename().string();
    // The target has to be absolute, because a relative one would be resolved from the scratch
    // directory.
    if (::symlink(absolute_dir(file).c_str(), link.c_str()) != 0) return {};
    return kavel_detect_version_from_dir(scratch.path().c_str());
}

std::optional<specifier> requires_python_of(const std::string &pyproject_text) {
    std::istringstream lines(pyproject_text);
    std::string line;
    while (std::getline(lines, line)) {
        // For the line requires-python = ">=3.10", the equals sign is searched only after the key,
        // which finds the one before the quote, and the text between the quotes is ">=3.10". A
        // line without an equals sign is passed over, but one without a complete quoted value ends
        // the search with nothing.
        const std::size_t key = line.find(k_requires_python);
        if (key == std::string::npos) continue;
        const std::size_t equals = line.find('=', key + k_requires_python.size());
        if (equals == std::string::npos) continue;
        const std::size_t open = line.find_first_of("\"'", equals + 1);
        if (open == std::string::npos) return std::nullopt;
        // The closing quote must be the same character as the opening one, so the other kind may
        // stand inside the value.
        const std::size_t close = line.find(line[open], open + 1);
        if (close == std::string::npos) return std::nullopt;
        return parse_specifier(std::string_view(line).substr(open + 1, close - open - 1));
    }
    return std::nullopt;
}

std::optional<version_request> project_version::request() const {
    if (requires_python) return version_request::from_specifier(*requires_python);
    return version_request::parse(answer);
}

std::string project_version::described() const {
    std::string what = requires_python ? requires_python->text() : answer;
    return what + " from " + (file.empty() ? dir : file);
}

std::optional<project_version> find_project_version(const std::string &start) {
    auto dir = find_project_dir(start);
    if (!dir) return std::nullopt;
    project_version found;
    found.dir = *dir;
    found.answer = kavel_detect_version_from_dir(dir->c_str());
    // The project exists but names no version: the caller still gets its directory, with file left
    // empty.
    if (found.answer.empty()) return found;
    std::vector<std::string> files;
    for (const char *name : k_project_files)
        if (std::string file = (fs::path(*dir) / name).string(); present(file))
            files.push_back(std::move(file));
    // The library reads nothing else: a file standing alone gave the answer.
    const bool alone = files.size() == 1;
    for (const std::string &file : files) {
        // Files are tried in the order of k_project_files and the first that agrees is taken. When
        // none agrees, file stays empty and described() names the directory instead.
        if (!alone && library_answer_of_file(file) != found.answer) continue;
        const std::string_view name = std::string_view(file).substr(file.rfind('/') + 1);
        found.file = file;
        if (name == "pyproject.toml") {
            std::ifstream in(file);
            std::stringstream text;
            text << in.rdbuf();
            // Only the line the library read: its lower bound is the answer.
            auto range = requires_python_of(text.str());
            // With the answer "3.10", a range whose first clause has version "3.10" is kept. On a
            // mismatch it is dropped, and request() falls back to the answer.
            if (range && range->clauses.front().version == found.answer)
                found.requires_python = std::move(range);
        }
        break;
    }
    return found;
}

}  // namespace kavel::cli
