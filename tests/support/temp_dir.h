// Temporary directories and small file helpers for tests.
#pragma once

#include <string>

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
// Formats a message as the library would, for comparison with the last error.
std::string format(const char *format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace kavel::test
