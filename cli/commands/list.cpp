// kavel list [--remote] [--json]
#include <algorithm>
#include <cstdio>

#include "catalogue.h"
#include "commands/commands.h"
#include "kavel.h"
#include "session.h"
#include "table.h"
#include "terminal.h"

namespace kavel::cli {
namespace {

// "* " before the active version, two blanks before the others.
std::string marked(const std::string &version, bool active) {
    return (active ? "* " : "  ") + version;
}

int list_installed(const list_options &options) {
    const char *text = kavel_list_installed_json();
    if (options.json) {
        std::printf("%s\n", text);
        return 0;
    }
    auto versions = parse_installed(text);
    if (!versions) return fail("list", "the list of installed versions cannot be read");
    if (versions->empty()) {
        note("No Python versions installed. Install one with: kavel install 3.12\n");
        return 0;
    }
    table rows;
    for (const installed_version &v : *versions) {
        rows.add({{marked(v.version, v.current), v.current ? tone::green : tone::plain},
                  {v.path, tone::dim}});
    }
    rows.print(stdout, palette::for_stream(stdout));
    return 0;
}

int list_remote(const session &storage, const list_options &options) {
    const char *text = kavel_list_remote_json();
    if (options.json) {
        std::printf("%s\n", text);
        return 0;
    }
    auto releases = parse_releases(text);
    if (!releases)
        // Each origin has a cache file of its own; the pattern names them all.
        return fail("list", "the release list is not valid JSON; remove " + storage.root() +
                                "/versions_cache*.json to fetch it again");
    if (releases->empty()) {
        note("No releases available.\n");
        return 0;
    }
    std::vector<std::string> installed = version_names(installed_versions());
    std::string active = kavel_get_current_version();

    table rows;
    for (const release &r : *releases) {
        bool is_installed =
            std::find(installed.begin(), installed.end(), r.version) != installed.end();
        bool is_active = is_installed && r.version == active;
        rows.add({{marked(r.version, is_active), is_active ? tone::green : tone::plain},
                  {r.release_date, tone::dim},
                  {r.lts ? "LTS" : ""},
                  {is_installed ? "installed" : "", tone::green}});
    }
    rows.print(stdout, palette::for_stream(stdout));
    return 0;
}

}  // namespace

int run_list(const list_options &options) {
    session storage(options.root);
    return options.remote ? list_remote(storage, options) : list_installed(options);
}

}  // namespace kavel::cli
