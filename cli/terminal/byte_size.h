// Byte counts as the command shows them.
#pragma once

#include <string>

namespace kavel::cli {

// "512 bytes", "1.5 KiB", "10.2 MiB".
std::string size_text(unsigned long long bytes);

// "1.2/10.0 MiB": bytes received of a total, both in the total's unit
// (bytes, KiB or MiB); the received alone, as size_text, when the total
// is not known (0).
std::string size_of_total_text(unsigned long long done, unsigned long long total);

}  // namespace kavel::cli
