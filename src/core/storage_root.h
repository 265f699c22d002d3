// Which storage root the library works on, and whether it can hold the
// storage tree.
#pragma once

#include <string>

namespace kavel {

inline constexpr const char *k_root_variable = "KAVEL_ROOT";

// Writes the root kavel_init chooses into s_storage_dir, cut at 511 bytes:
// storage_dir as passed when it is neither null nor empty; else KAVEL_ROOT
// when set and not empty, a leading "~/" expanded and made absolute; else
// "<home>/.quendrel-kavel".
void choose_storage_root(const char *storage_dir) noexcept;

// The home directory: HOME even when empty, else the password entry of the
// real user, else "/tmp".
const char *home_directory() noexcept;

// path made absolute against the working directory, without "." or empty
// components (so without repeated or trailing slashes); ".." stays, since a
// link before it decides where it leads.
std::string absolute_path(const std::string &path);

// "~" and a leading "~/" stand for the home directory, as a shell reads them.
std::string expand_home(const std::string &path);

// The body of kavel_init_root. Throws only when memory runs out.
int init_root(const char *storage_dir, int flags);

}  // namespace kavel
