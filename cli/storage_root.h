// Which storage root a command works on, and whether it can be used.
#pragma once

#include <optional>
#include <string>

namespace kavel::cli {

// The library keeps at most this many bytes of a storage root.
inline constexpr std::size_t k_storage_root_max = 511;

// The root of --root when given, else of KAVEL_ROOT when set and not empty,
// else the library's default root; always absolute (a relative one is
// taken from the working directory), without "." components, repeated or
// trailing slashes. The library stores the root in the "current" link and
// in pyvenv.cfg, where a relative path would mean another place later.
std::string chosen_storage_root(const std::string &option);

// The library's default root: "$HOME/.quendrel-kavel", the password entry's
// home when HOME is unset, else "/tmp".
std::string default_storage_root();

// path made absolute against the working directory, tidied as above.
std::string absolute_path(const std::string &path);

// Why root cannot hold the storage tree ("storage root /x is not a writable
// directory: Permission denied"), or nothing when it can: a directory this
// process may write and search, with "versions" and "downloads" directories.
std::optional<std::string> storage_root_problem(const std::string &root);

}  // namespace kavel::cli
