/*
 * Picks an installed version by running the request's own matching over the installed names. The
 * outcome is a single name, nothing, or a reported refusal when several fit.
 */
#include "installed_resolve.h"

#include "catalogue.h"
#include "session.h"

namespace kavel::cli {

std::optional<std::string> newest_installed(const version_request &request) {
    return request.newest_match(version_names(installed_versions()));
}

installed_choice one_installed(const char *command, const version_request &request) {
    if (request.kind() == version_request::form::latest) return {false, newest_installed(request)};
    const std::vector<std::string> matches = request.matches(version_names(installed_versions()));
    // Only a request of the version form can name a release outright, and that name beats the
    // other matches.
    for (const std::string &name : matches)
        if (request.kind() == version_request::form::version && name == request.text())
            return {false, name};
    if (matches.size() == 1) return {false, matches.front()};
    if (matches.empty()) return {};
    std::string listed;
    // The last name gets " and ", earlier ones a comma: "a, b and c".
    for (std::size_t i = 0; i < matches.size(); ++i)
        listed += (i == 0 ? "" : i + 1 == matches.size() ? " and " : ", ") + matches[i];
    fail(command, request.text() + " matches " + listed + "; name one of them");
    return {true, std::nullopt};
}

}  // namespace kavel::cli
