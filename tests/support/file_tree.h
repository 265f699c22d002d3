// Files and trees as tests write and inspect them.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <vector>

namespace kavel::test {

void write_file(const std::string &path, const std::string &content);
std::string read_file(const std::string &path);
bool exists(const std::string &path);  // lstat: links count even when dangling
void make_dirs(const std::string &path);
// The text of a symbolic link, or "" when path is no link.
std::string link_text(const std::string &path);
// Every path beneath root, relative to it, links not followed.
std::set<std::string> tree(const std::string &root);
// Every path beneath root, absolute, a link as "<path> -> <target>".
std::set<std::string> tree_listing(const std::string &root);
// The names directly inside dir, sorted.
std::vector<std::string> entries_of(const std::string &dir);
// Files that are not regular, as a cloned repository can carry them in place
// of a text file: reading them would wait for a writer or never end.
enum class special_file { fifo, link_to_dev_zero };
const char *name_of(special_file kind);
void make_special_file(const std::string &path, special_file kind);
// A path of exactly length bytes below base (shorter than length), made of
// components of at most 100 bytes; nothing is created.
std::string path_of_length(const std::string &base, std::size_t length);

}  // namespace kavel::test
