#include "support/file_tree.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kavel::test {

void write_file(const std::string &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out << content;
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool exists(const std::string &path) {
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0;
}

void make_dirs(const std::string &path) {
    std::filesystem::create_directories(path);
}

std::string link_text(const std::string &path) {
    char buf[4096];
    const ssize_t length = ::readlink(path.c_str(), buf, sizeof buf - 1);
    return length > 0 ? std::string(buf, static_cast<std::size_t>(length)) : std::string();
}

std::set<std::string> tree(const std::string &root) {
    std::set<std::string> paths;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(root))
        paths.insert(std::filesystem::relative(entry.path(), root).string());
    return paths;
}

std::set<std::string> tree_listing(const std::string &root) {
    std::set<std::string> entries;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string path = entry.path().string();
        entries.insert(entry.is_symlink() ? path + " -> " + link_text(path) : path);
    }
    return entries;
}

std::vector<std::string> entries_of(const std::string &dir) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace kavel::test
