// kavel clean [--all]
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "commands/commands.h"
#include "host/failure.h"
#include "host/library_json.h"
#include "host/session.h"
#include "kavel.h"
#include "terminal/byte_size.h"
#include "terminal/output.h"
#include "terminal/terminal_text.h"

namespace kavel::cli {
namespace {

// A member of the library's report, or its default when it is of another type.
template <typename T>
T member(const nlohmann::json &object, const char *key, T fallback) {
    // On a value that is not an object, find gives end() rather than throwing, so a malformed
    // entry in the report yields the fallback like an absent key does.
    const auto found = object.find(key);
    if (found == object.end()) return fallback;
    try {
        // get throws when the stored type does not fit T: a "path" of 5 read as a string ends in
        // the catch below and gives "".
        return found->get<T>();
    } catch (const nlohmann::json::exception &) {
        return fallback;
    }
}

}  // namespace

int run_clean(const clean_options &options) {
    session storage(options.root, session::access::read_write);
    if (!storage.usable("clean")) return 1;
    const nlohmann::json report =
        parse_library_json(kavel_clean_json(options.all ? KAVEL_CLEAN_ALL_ARCHIVES : 0));
    if (!report.is_object()) return fail_with_last_error("clean");
    // The default for both lists, so a report without "removed" or "failed" simply loops zero
    // times.
    const nlohmann::json none = nlohmann::json::array();
    int removed = 0;
    for (const nlohmann::json &entry : member(report, "removed", none)) {
        say("Removed %s (%s)\n", member<std::string>(entry, "path", "").c_str(),
            size_text(member<unsigned long long>(entry, "bytes", 0)).c_str());
        ++removed;
    }
    const nlohmann::json failed = member(report, "failed", none);
    // Kept in a variable, unlike the removed entries, because the exit code depends on it too:
    // with two archives removed and one failed, the freed size is printed and the command still
    // returns 1.
    for (const nlohmann::json &entry : failed)
        warn("kavel clean: cannot remove %s: %s\n", member<std::string>(entry, "path", "").c_str(),
             member<std::string>(entry, "reason", "").c_str());
    if (removed == 0)
        say("Nothing to remove\n");
    else
        say("Freed %s\n", size_text(member<unsigned long long>(report, "bytes_freed", 0)).c_str());
    return failed.empty() ? 0 : 1;
}

}  // namespace kavel::cli
