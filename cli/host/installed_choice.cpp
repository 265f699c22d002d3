/*
 * Narrows the installed versions down to the one a request means. The library does the matching,
 * and the loop sorts the outcome into none, one or several; only several is reported and refused.
 */
#include "host/installed_choice.h"

#include <vector>

#include "host/catalogue.h"
#include "kavel.h"
#include "terminal/output.h"

namespace kavel::cli {

installed_choice one_installed(const char *command, const std::string &typed,
                               const request_description &request) {
    if (request.kind == request_description::form::latest)
        return {false, resolve_request(typed, KAVEL_RESOLVE_INSTALLED)};
    std::vector<std::string> matches;
    for (const installed_version &installed : installed_versions()) {
        if (!request_matches(typed, installed.version)) continue;
        // A version named in full wins at once, whatever else has matched before it.
        if (installed.version == request.text) return {false, installed.version};
        matches.push_back(installed.version);
    }
    if (matches.size() == 1) return {false, matches.front()};
    if (matches.empty()) return {};
    std::string listed;
    // Three matches read "3.12.1, 3.12.4 and 3.12.6"; two are joined by " and " alone.
    for (std::size_t i = 0; i < matches.size(); ++i)
        listed += (i == 0 ? "" : i + 1 == matches.size() ? " and " : ", ") + matches[i];
    fail(command, request.text + " matches " + listed + "; name one of them");
    return {true, std::nullopt};
}

}  // namespace kavel::cli
