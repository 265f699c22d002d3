// Sizes, speeds and times as the window writes them: readable at any
// magnitude ("512 B/s", "48 KiB/s", "3.2 MiB/s"; "2 min 5 s left").
#pragma once

#include <QString>

namespace kavel::gui {

// bytes: "0 B", "900 B", "12.5 KiB", "3.0 MiB", "1.2 GiB".
QString size_text(double bytes);
// mib_per_second, as the library reports speed: "512 B/s", "48 KiB/s", "3.2 MiB/s".
QString speed_text(double mib_per_second);
// seconds: "less than a second", "45 s", "2 min 5 s", "1 h 3 min".
QString duration_text(double seconds);
// How long the rest of a transfer takes at its speed; "" when it cannot be
// told (no total, no speed yet).
QString time_left_text(double done_bytes, double total_bytes, double mib_per_second);

}  // namespace kavel::gui
