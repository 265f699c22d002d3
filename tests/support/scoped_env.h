// An environment variable set (or unset) for one scope and restored after it.
#pragma once

#include <optional>
#include <string>

namespace kavel::test {

class scoped_env {
   public:
    // value nullopt unsets the variable.
    scoped_env(std::string name, const std::optional<std::string> &value);
    ~scoped_env();  // puts back the value it found, or unsets it
    scoped_env(const scoped_env &) = delete;
    scoped_env &operator=(const scoped_env &) = delete;

   private:
    std::string name_;
    std::optional<std::string> saved_;
};

}  // namespace kavel::test
