#include "release_child.h"

#include <signal.h>

#include <string>
#include <string_view>
#include <vector>

#include "kavel.h"
#include "library_lists.h"
#include "release_report.h"

namespace kavel::gui {

int run_release_child(const char *root, const char *mode) {
    const std::string_view asked(mode);
    if (asked != k_list_mode && asked != k_refresh_mode) return 2;
    // A window that went away must not end the child by SIGPIPE half-way
    // through writing the cache.
    ::signal(SIGPIPE, SIG_IGN);
    kavel_init(root && *root ? root : nullptr);
    const char *text =
        asked == k_refresh_mode ? kavel_refresh_remote_json() : kavel_list_remote_json();
    // The list never fails; a message left means the index could not be had.
    const bool index_failed = *kavel_last_error() != '\0';
    const reported_failure failure = index_failed ? last_reported_failure() : reported_failure{};
    const std::vector<release> releases = parse_releases(text);

    std::string report;
    for (const release &entry : releases)
        report += release_line(entry.version.toStdString(), entry.release_date.toStdString());
    report += info_line(kavel_release_list_info_json());
    if (index_failed) report += failed_line(failure);
    report += end_line();
    write_out(report);
    kavel_cleanup();
    return 0;
}

}  // namespace kavel::gui
