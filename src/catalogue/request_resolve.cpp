#include "catalogue/request_resolve.h"

#include <cstdlib>
#include <new>
#include <vector>

#include "catalogue/installed.h"
#include "catalogue/remote_catalogue.h"
#include "catalogue/version_request.h"
#include "core/c_handles.h"
#include "core/export_guard.h"
#include "core/progress.h"
#include "core/state.h"
#include "kavel.h"

namespace kavel {
namespace {

// The request as typed names the failure, so a host can echo it back.
const char *as_typed(const char *typed) {
    return typed ? typed : "";
}

std::optional<std::string> newest_release(const version_request &request, const char *typed) {
    const auto releases = release_version_names();
    if (!releases) return std::nullopt;  // an unusable mirror, already reported
    if (auto name = request.newest_match(*releases)) return name;
    set_error(error_category::no_match, "no release matches %s", as_typed(typed));
    return std::nullopt;
}

std::optional<std::string> newest_installed(const version_request &request, const char *typed) {
    if (auto name = request.newest_match(installed_version_names())) return name;
    set_error(error_category::no_match, "no installed version matches %s", as_typed(typed));
    return std::nullopt;
}

// What an install acts on: an installed version that satisfies the request
// is used as it is, since "latest" means the newest release it is never
// looked for; a release named in full is taken as it stands, since the list
// may be older than the server.
std::optional<std::string> install_target(const version_request &request, const char *typed) {
    if (request.kind() != version_request::form::latest) {
        if (auto name = request.newest_match(installed_version_names())) return name;
    }
    if (request.names_one_release()) return request.text();
    return newest_release(request, typed);
}

const char *resolve_request_text(const char *typed, int where) {
    std::free(s_resolved_request_buf);
    s_resolved_request_buf = nullptr;
    const auto name = resolve_request(typed, where);
    if (!name) return "";
    s_resolved_request_buf = heap_copy(*name).release();
    if (!s_resolved_request_buf) throw std::bad_alloc();
    return s_resolved_request_buf;
}

}  // namespace

std::optional<std::string> resolve_request(const char *typed, int where) {
    const auto request = requested(typed);
    if (!request) return std::nullopt;
    switch (where) {
        case KAVEL_RESOLVE_RELEASES:
            return newest_release(*request, typed);
        case KAVEL_RESOLVE_INSTALLED:
            return newest_installed(*request, typed);
        case KAVEL_RESOLVE_INSTALL:
            return install_target(*request, typed);
        default:
            set_error(error_category::invalid_argument, "Unknown place to resolve in: %ld",
                      static_cast<long>(where));
            return std::nullopt;
    }
}

}  // namespace kavel

using namespace kavel;

extern "C" const char *kavel_resolve_request(const char *request, int where) noexcept {
    return guarded<const char *>("", [&] {
        if (!ensure_initialized()) return "";
        // It may fetch the release list: a cancel made before it cancels nothing.
        begin_cancellable_operation();
        return resolve_request_text(request, where);
    });
}
