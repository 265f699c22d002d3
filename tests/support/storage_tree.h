// A storage tree's state made directly, as the library would leave it, for
// tests of the hosts.
#pragma once

#include <string>

namespace kavel::test {

// A version directory with nothing in it, as the library counts one.
void fake_install(const std::string &root, const std::string &name);
// The "current" link of root pointing at version name's directory; an
// earlier link is replaced.
void make_active(const std::string &root, const std::string &name);

}  // namespace kavel::test
