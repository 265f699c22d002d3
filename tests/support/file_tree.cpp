/*
 * Small file helpers over streams, POSIX calls and std::filesystem. Those that open or create
 * something throw when they fail, so a broken setup stops the test at once, while exists() and
 * link_text() answer false or "" instead. The listings return sorted results, so that two of them
 * can be compared directly.
 */
#include "support/file_tree.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kavel::test {

// Replaces what the file held; the directory must already exist.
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
    // readlink() adds no terminating zero, so the string is built from the returned length; -1, as
    // for a path that is no link, becomes "".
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
    // The iterator does not descend into linked directories by default, so a link shows up as one
    // entry and a loop of links cannot trap it.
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
    // Directory order is unspecified; sorting makes the result comparable.
    std::sort(names.begin(), names.end());
    return names;
}

const char *name_of(special_file kind) {
    return kind == special_file::fifo ? "FIFO" : "link to /dev/zero";
}

void make_special_file(const std::string &path, special_file kind) {
    const int made = kind == special_file::fifo ? ::mkfifo(path.c_str(), 0644)
                                                : ::symlink("/dev/zero", path.c_str());
    // Both calls also fail when something already stands at path, so nothing is overwritten.
    if (made != 0) throw std::runtime_error("cannot make " + path);
}

// Returns base unchanged when it already has that length or more.
std::string path_of_length(const std::string &base, std::size_t length) {
    constexpr std::size_t k_component = 100;
    std::string path = base;
    while (path.size() < length) {
        const std::size_t left = length - path.size();  // "/" and a component of left - 1
        // One byte of what is left goes to the "/". From a base of 10 to 112, 102 are left: a
        // component of 100 would leave a single byte over, so it shrinks to 99, and "/d" fills the
        // last two.
        std::size_t component = std::min(k_component, left - 1);
        // A last step of one byte would be a "/" alone.
        if (left - 1 - component == 1) --component;
        // Reached when base is just one byte short, since a "/" needs a name after it.
        if (component == 0) throw std::invalid_argument("no path of that length below " + base);
        path += "/" + std::string(component, 'd');
    }
    return path;
}

}  // namespace kavel::test
