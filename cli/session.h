// One command's use of the library: the storage root it works on and the
// paths of the storage tree the command looks at.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "messages.h"

namespace kavel::cli {

// Initialises the library on the chosen storage root (see
// chosen_storage_root) and cleans it up when the command is done.
class session {
   public:
    // root_option: --root as given, or empty.
    explicit session(const std::string &root_option);
    ~session();
    session(const session &) = delete;
    session &operator=(const session &) = delete;

    // The storage root as the library uses it: absolute.
    const std::string &root() const { return root_; }
    std::string version_dir(std::string_view version) const;
    std::string archive_path(std::string_view version) const;
    std::string downloads_dir() const { return root_ + "/downloads"; }

    // False, with "kavel <command>: storage root ... : <reason>" on standard
    // error, when the root cannot hold the storage tree.
    bool usable(std::string_view command) const;

   private:
    std::string root_;
    std::optional<std::string> problem_;
};

bool is_directory(const std::string &path);
bool is_regular_file(const std::string &path);

}  // namespace kavel::cli
