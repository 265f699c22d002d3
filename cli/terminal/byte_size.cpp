/*
 * Turns byte counts into short text. unit_for picks the unit and in_unit writes the number without
 * its name, so that two numbers can share one unit.
 */
#include "terminal/byte_size.h"

#include <cstdio>

namespace kavel::cli {
namespace {

constexpr unsigned long long k_kib = 1024;
constexpr unsigned long long k_mib = k_kib * k_kib;

struct unit {
    unsigned long long size;
    const char *name;
};

// 1023 stays "1023 bytes" and 1024 becomes "1.0 KiB". MiB has no upper bound.
unit unit_for(unsigned long long bytes) {
    if (bytes < k_kib) return {1, "bytes"};
    if (bytes < k_mib) return {k_kib, "KiB"};
    return {k_mib, "MiB"};
}

std::string in_unit(unsigned long long bytes, unit u) {
    char buf[32];
    if (u.size == 1)
        std::snprintf(buf, sizeof buf, "%llu", bytes);
    else
        std::snprintf(buf, sizeof buf, "%.1f",
                      static_cast<double>(bytes) / static_cast<double>(u.size));
    return buf;
}

}  // namespace

std::string size_text(unsigned long long bytes) {
    const unit u = unit_for(bytes);
    return in_unit(bytes, u) + " " + u.name;
}

std::string size_of_total_text(unsigned long long done, unsigned long long total) {
    if (total == 0) return size_text(done);
    // The total decides for both numbers: 524288 of 10485760 gives "0.5/10.0 MiB".
    const unit u = unit_for(total);
    return in_unit(done, u) + "/" + in_unit(total, u) + " " + u.name;
}

}  // namespace kavel::cli
