// The library's messages as a test expects them.
#pragma once

#include <string>

namespace kavel::test {

// Formats a message as the library would, for comparison with the last error.
std::string format(const char *format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace kavel::test
