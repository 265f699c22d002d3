// kavel install [--reinstall] [VERSION...]
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/commands.h"
#include "commands/install_release.h"
#include "host/failure.h"
#include "host/interrupt.h"
#include "host/project.h"
#include "host/request.h"
#include "host/session.h"
#include "kavel.h"
#include "shell/follow_up.h"
#include "terminal/output.h"

namespace kavel::cli {
namespace {

// An installed version: the library leaves it as it is (and turns on site
// imports again); the line printed says why nothing was downloaded.
int keep_installed(const std::string &name, const std::string &message) {
    // The message is printed only after the library has accepted the version, so a failure here
    // never reads as "already installed".
    if (kavel_install(name.c_str(), nullptr, nullptr) != 0) return fail_with_last_error("install");
    say("%s\n", message.c_str());
    suggest_use(name);
    return 0;
}

// Handles one request: resolves it to a release name, then keeps or installs that release. For a
// typed 3.12 resolved to 3.12.6, an installed 3.12.6 is kept unless --reinstall is given. A
// failure is reported here, so the caller only has to record the exit code.
int install_request(const session &storage, const install_options &options,
                    const std::string &typed, const request_description &request) {
    const auto target = resolve_request(typed, KAVEL_RESOLVE_INSTALL);
    if (!target) {
        // An interrupted resolve is not reported as a failed one.
        if (interrupting_signal() != 0) return 1;
        // Read before the failure is printed, so the hint below depends on the resolve's error and
        // not on a later call's.
        const bool no_match = kavel_last_error_category() == KAVEL_ERROR_NO_MATCH;
        fail_with_last_error("install");
        if (no_match) {
            // Only a plain version is added to the suggested command. A range such as >=3.10,<3.13
            // pasted unquoted into a shell would be taken as redirections.
            const std::string filter =
                request.kind == request_description::form::version ? " " + request.text : "";
            warn("See the releases that can be installed with: %s\n",
                 kavel_command("list --remote" + filter).c_str());
        }
        return 1;
    }
    const std::string version_dir = storage.version_dir(*target);
    const bool installed = is_directory(version_dir);
    // "latest" is the newest release, whatever is installed already; any
    // other request is satisfied by an installed version.
    if (installed && request.kind != request_description::form::latest) {
        if (options.reinstall) return install_release(storage, *target, true);
        // Typed 3.12.6 says "already installed at"; typed 3.12 with target 3.12.6 says that 3.12.6
        // satisfies 3.12.
        if (*target == request.text)
            return keep_installed(*target,
                                  "Python " + *target + " is already installed at " + version_dir);
        return keep_installed(*target, *target + " is installed and satisfies " + typed);
    }
    if (*target != typed) note("Resolved %s to %s\n", typed.c_str(), target->c_str());
    if (installed && !options.reinstall)
        return keep_installed(*target,
                              "Python " + *target + " is already installed at " + version_dir);
    // Reached when the target is not installed, or for "latest" with --reinstall.
    return install_release(storage, *target, options.reinstall);
}

// The project's request when no version is given.
std::optional<std::pair<std::string, request_description>> project_request() {
    // An empty result means that the reason has been printed already, so run_install returns 1
    // without a message of its own.
    const project_search search = find_project(".");
    if (search.result == project_search::outcome::failed) {
        fail_with_last_error("install");
        return std::nullopt;
    }
    const project &found = search.found;
    // As in run_detect, an unreadable file stops the command only when no other file gave a
    // version.
    if (search.result == project_search::outcome::found && found.unreadable &&
        found.detected.empty()) {
        fail("install", "cannot read " + found.file + ": " + *found.unreadable);
        return std::nullopt;
    }
    // A project file without a version is treated like no project file: both need VERSION on the
    // command line.
    if (search.result == project_search::outcome::none || found.detected.empty()) {
        fail("install",
             "no version given, and no .python-version, pyproject.toml or Pipfile here or in a "
             "parent directory names one");
        return std::nullopt;
    }
    note("The project asks for %s\n", found.described().c_str());
    auto request = describe_request(found.asked());
    if (!request) {
        // A Pipfile may say python_version = '*', which names no release.
        fail("install",
             "the project asks for '" + found.asked() + "', which is not a version; give VERSION");
        return std::nullopt;
    }
    // The request's own text stands in for what a user would have typed, so install_request treats
    // it like an argument. Both parts are copies, as the text is also needed inside the request.
    return std::pair{request->text, *request};
}

}  // namespace

int run_install(const install_options &options) {
    // Checked before the storage tree is opened for writing, so `kavel install 3.12 ""` stops
    // before it touches anything.
    for (const std::string &typed : options.versions)
        if (is_blank(typed)) return usage_error("kavel install", "VERSION cannot be empty");
    session storage(options.root, session::access::read_write);
    if (!storage.usable("install")) return 1;

    // Every request is read before anything is installed.
    std::vector<std::pair<std::string, request_description>> requests;
    // The list holds either the project's single request or those of the command line, never both.
    if (options.versions.empty()) {
        auto project = project_request();
        if (!project) return 1;
        requests.push_back(std::move(*project));
    }
    for (const std::string &typed : options.versions) {
        auto request = describe_request(typed);
        // One unreadable name refuses the whole command: with `install 3.12 foo`, 3.12 is not
        // installed either.
        if (!request)
            return fail("install", "'" + typed +
                                       "' is not a version; give one such as 3.12.6, 3.12, "
                                       "'>=3.10,<3.13' or latest");
        requests.emplace_back(typed, std::move(*request));
    }

    // A failed request does not stop those after it, and status stays 1 once set: if the first of
    // three fails and the others succeed, the command returns 1. An interrupt ends the loop and
    // leaves status as the earlier requests set it.
    int status = 0;
    for (const auto &[typed, request] : requests) {
        if (interrupting_signal() != 0) break;
        if (install_request(storage, options, typed, request) != 0) status = 1;
    }
    return status;
}

}  // namespace kavel::cli
