// Reading a file that someone else put in place (a project file handed over
// by a clone, say): never waiting on a FIFO or a device, never past a bound.
#pragma once

#include <cstddef>
#include <string>

namespace kavel {

enum class file_read_status { read, absent, unreadable };

struct file_read {
    file_read_status status = file_read_status::absent;
    std::string text;    // the file's first bytes, at most the limit asked for
    std::string reason;  // when unreadable: strerror's text, or "Not a regular file"
};

// True for the errors that say no file can be at a path (ENOENT, ENOTDIR,
// ENAMETOOLONG); any other error leaves a file there that cannot be reached.
bool names_no_file(int error) noexcept;

// Opens path without blocking and without taking a controlling terminal,
// requires a regular file (a link to one is followed) and reads at most
// limit bytes of it. Throws std::bad_alloc when memory runs out.
file_read read_regular_file(const char *path, std::size_t limit);

}  // namespace kavel
