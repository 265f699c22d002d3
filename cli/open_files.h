// The files this process is writing, found through its open descriptors
// rather than by name: whatever the library calls its temporary files, an
// interrupted command can remove those that are its own, and never a file
// that another process is writing.
#pragma once

#include <compare>
#include <set>
#include <string>

namespace kavel::cli {

// The real path of dir (links resolved, as the kernel reports the paths of
// open files), or dir itself when it cannot be resolved.
std::string real_directory(const std::string &dir);

// Removes every regular file beneath real_dir (a real path, as from
// real_directory) that this process holds open for writing. Only
// async-signal-safe calls: usable in a signal handler.
void remove_files_being_written(const char *real_dir) noexcept;

// A file as the kernel knows it, whatever its name.
struct file_identity {
    unsigned long long device, inode;
    auto operator<=>(const file_identity &) const = default;
};

// The regular files that some process (this one included) holds open, as
// far as this process may look at other processes' descriptors.
std::set<file_identity> files_open_anywhere();

}  // namespace kavel::cli
