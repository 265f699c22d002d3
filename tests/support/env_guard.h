// Environment variables a test changes, put back as they were when the guard
// goes out of scope, also when the test fails half way, so the next test in
// the same process starts from the same environment:
//
//   kavel::test::env_guard env;
//   env.set("KAVEL_HTTP_TIMEOUT", "1");
//   env.unset("SSL_CERT_FILE");
//
// The first change of a name through a guard saves what the name held, so
// every later change of it through the same guard is undone as well.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kavel::test {

class env_guard {
   public:
    env_guard() = default;
    ~env_guard();
    env_guard(const env_guard &) = delete;
    env_guard &operator=(const env_guard &) = delete;

    void set(const std::string &name, const std::string &value);
    void unset(const std::string &name);
    // set, or unset when value is nullopt.
    void put(const std::string &name, const std::optional<std::string> &value);

   private:
    void save(const std::string &name);

    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace kavel::test
