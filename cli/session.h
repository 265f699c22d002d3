// One command's use of the library: the storage root it works on, the paths
// of the storage tree the command looks at, and failure reporting.
#pragma once

#include <string>
#include <string_view>

namespace kavel::cli {

// Initialises the library on root (empty: the default root) and cleans it up
// when the command is done.
class session {
   public:
    explicit session(const std::string &root);
    ~session();
    session(const session &) = delete;
    session &operator=(const session &) = delete;

    // The storage root as the library uses it.
    const std::string &root() const { return root_; }
    std::string version_dir(std::string_view version) const;
    std::string archive_path(std::string_view version) const;

   private:
    std::string root_;
};

// The library's default root: "$HOME/.quendrel-kavel", the password entry's
// home when HOME is unset, else "/tmp".
std::string default_storage_root();

// How much a command says besides its result: --quiet leaves the errors
// only, --verbose adds addresses, paths and timings.
enum class verbosity { quiet, normal, verbose };
void set_verbosity(verbosity level);
verbosity current_verbosity();

// A hint or progress line on standard error, left out with --quiet.
// Standard output is flushed first, so the two streams keep their order
// when they share a file.
void note(const char *format, ...) __attribute__((format(printf, 1, 2)));
// A warning, or the hint that goes with an error: printed even with --quiet.
void warn(const char *format, ...) __attribute__((format(printf, 1, 2)));
// A line on standard error with --verbose only.
void detail(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Prints "kavel <command>: <message>" on standard error and returns 1.
int fail(std::string_view command, std::string_view message);
// The same with the library's last error as the message.
int fail_with_last_error(std::string_view command);

bool is_directory(const std::string &path);
bool is_regular_file(const std::string &path);

}  // namespace kavel::cli
