// Files and trees as tests write and inspect them.
#pragma once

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

}  // namespace kavel::test
