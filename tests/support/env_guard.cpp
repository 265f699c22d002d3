/*
 * Every change passes through save() first, and the destructor puts the saved values back. An
 * empty optional marks a variable that was not set, which differs from one set to an empty string.
 */
#include "support/env_guard.h"

#include <algorithm>
#include <cstdlib>

namespace kavel::test {

env_guard::~env_guard() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second)
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
        else
            ::unsetenv(it->first.c_str());
    }
}

void env_guard::set(const std::string &name, const std::string &value) {
    save(name);
    ::setenv(name.c_str(), value.c_str(), 1);
}

void env_guard::unset(const std::string &name) {
    save(name);
    ::unsetenv(name.c_str());
}

void env_guard::put(const std::string &name, const std::optional<std::string> &value) {
    if (value)
        set(name, *value);
    else
        unset(name);
}

void env_guard::save(const std::string &name) {
    const bool saved = std::any_of(saved_.begin(), saved_.end(),
                                   [&](const auto &entry) { return entry.first == name; });
    // After set to "1" and then to "2", the entry must still hold what was there before "1".
    if (saved) return;
    const char *value = std::getenv(name.c_str());
    // The value is copied because a later setenv may invalidate the pointer.
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
}

}  // namespace kavel::test
