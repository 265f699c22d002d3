/*
 * Asks the library which project file governs a folder, then which installed version satisfies its
 * request. The answer goes back as plain strings, with the folder it was asked for.
 */
#include "project_lookup.h"

#include <QFile>
#include <nlohmann/json.hpp>

#include "json_members.h"
#include "kavel.h"

namespace kavel::gui {
namespace {

using json = nlohmann::json;

QString resolve_installed(const QString &request) {
    return QString::fromUtf8(
        kavel_resolve_request(request.toUtf8().constData(), KAVEL_RESOLVE_INSTALLED));
}

}  // namespace

project_lookup look_up_project(const QString &dir) {
    project_lookup lookup;
    lookup.chosen = dir;
    // With exceptions off, text that does not parse gives a discarded value, which fails the
    // object test below and counts as not found.
    const json found =
        json::parse(kavel_find_project_json(QFile::encodeName(dir).constData()), nullptr, false);
    if (!found.is_object()) return lookup;
    lookup.found = true;
    lookup.dir = string_member(found, "dir");
    lookup.file = string_member(found, "file");
    lookup.kind = string_member(found, "kind");
    lookup.request = string_member(found, "request");
    lookup.unreadable = string_member(found, "unreadable");
    if (!lookup.request.isEmpty()) lookup.preferred = resolve_installed(lookup.request);
    // A value the library reads but no request grammar takes (a Pipfile's
    // "*") still names what the library detected.
    const QString detected = string_member(found, "detected");
    // The category belongs to the resolve call just made, so no other library call may come
    // between. It separates a refused request from one without a match.
    if (lookup.preferred.isEmpty() && kavel_last_error_category() == KAVEL_ERROR_INVALID_ARGUMENT &&
        !detected.isEmpty())
        lookup.preferred = resolve_installed(detected);
    return lookup;
}

}  // namespace kavel::gui
