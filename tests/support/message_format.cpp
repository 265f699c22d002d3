/*
 * Formats through a fixed stack buffer, so a message of more than 4095 bytes comes back cut.
 */
#include "support/message_format.h"

#include <cstdarg>
#include <cstdio>

namespace kavel::test {

std::string format(const char *format, ...) {
    char buf[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return buf;
}

}  // namespace kavel::test
