// One version installed with its progress on screen: the library's install
// with options, its reports drawn as they come, and its failure in the
// user's terms.
#pragma once

#include <string>

#include "host/session.h"

namespace kavel::cli {

// Installs name (a version name, resolved already); reinstall: an installed
// version is installed again, exchanged with the installed tree in one
// step. Prints the outcome; returns the exit code.
int install_release(const session &storage, const std::string &name, bool reinstall);

// Makes a version named in a hint active when none is.
void suggest_use(const std::string &name);

}  // namespace kavel::cli
