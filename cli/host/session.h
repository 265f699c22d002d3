// One command's use of the library: the storage root it works on, checked
// by the library, and the paths of the storage tree as the library
// composes them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kavel::cli {

// Initialises the library on the chosen storage root (--root, else
// KAVEL_ROOT, else the default, as the library chooses) and cleans it up
// when the command is done.
class session {
   public:
    // A command that only reads creates nothing: a missing root holds
    // nothing, and a root it may not write is still read. One that would
    // keep what it fetched (the release list) writes where it may and
    // reads elsewhere.
    enum class access { read_only, read_write, write_if_allowed };

    // root_option: --root as given, or empty.
    session(const std::string &root_option, access mode);
    ~session();
    session(const session &) = delete;
    session &operator=(const session &) = delete;

    // The storage root as the library uses it: absolute.
    std::string root() const;
    // "" for a name the library refuses.
    std::string version_dir(const std::string &version) const;
    std::string archive_path(const std::string &version) const;
    std::string interpreter_path(const std::string &version) const;
    std::string downloads_dir() const;
    std::string current_link() const;

    // False, with "kavel <command>: storage root ...: <reason>" on standard
    // error, when the library refused the root.
    bool usable(std::string_view command) const;

   private:
    std::optional<std::string> problem_;
};

bool is_directory(const std::string &path);
bool is_regular_file(const std::string &path);

}  // namespace kavel::cli
