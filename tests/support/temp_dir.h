// Temporary directories and small file helpers for tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace kavel::test {

// A fresh directory under TMPDIR (or /tmp), removed with everything in it
// when the object goes away.
class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;

    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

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
// Bytes that deflate poorly, the same for the same seed.
std::string noisy_bytes(std::size_t size, std::uint32_t seed = 2024);
// Formats a message as the library would, for comparison with the last error.
std::string format(const char *format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace kavel::test
