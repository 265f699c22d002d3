// kavel list [--remote [--refresh]] [--json] [PREFIX]
#include <algorithm>
#include <cstdio>

#include "commands/commands.h"
#include "commands/release_source.h"
#include "host/catalogue.h"
#include "host/failure.h"
#include "host/interrupt.h"
#include "host/request.h"
#include "host/session.h"
#include "kavel.h"
#include "shell/follow_up.h"
#include "terminal/output.h"
#include "terminal/table.h"
#include "terminal/terminal.h"
#include "terminal/terminal_text.h"

namespace kavel::cli {
namespace {

// "* " before the active version, two blanks before the others.
std::string marked(const std::string &version, bool active) {
    return (active ? "* " : "  ") + version;
}

// The library's JSON as it gave it; only a terminal gets its control
// characters replaced, which valid JSON never holds unescaped.
void print_json(const std::string &text) {
    // Piped or redirected output stays exactly as the library gave it, for programs that parse it.
    const bool terminal = is_terminal(stdout);
    std::printf("%s\n", terminal ? terminal_lines(text).c_str() : text.c_str());
}

// The request PREFIX, as typed and as the library reads it.
struct list_filter {
    // The typed text is what request_matches is given; the text in request is what the messages
    // show.
    std::string typed;
    request_description request;
};

// Removes the records the filter does not match, in place and without changing the order of the
// rest. It serves installed versions and releases alike, as both have a version member. Without a
// filter nothing is removed, and both callers rely on that when the list ends up empty.
template <typename Record>
void keep_matches(std::vector<Record> &records, const std::optional<list_filter> &filter) {
    if (!filter) return;
    std::erase_if(records,
                  [&](const Record &r) { return !request_matches(filter->typed, r.version); });
}

// Lists what is installed, as raw JSON or as a table. An empty result is a note and not a failure,
// so it returns 0.
int list_installed(const session &storage, const list_options &options,
                   const std::optional<list_filter> &filter) {
    if (!storage.usable("list")) return 1;
    const std::string text = kavel_list_installed_json();
    // The text is printed unparsed, so a prefix could not narrow it; run_list therefore refuses
    // PREFIX together with --json.
    if (options.json) {
        print_json(text);
        return 0;
    }
    auto versions = parse_installed(text.c_str());
    if (!versions) return fail("list", "the list of installed versions cannot be read");
    // Must be taken before the filter runs, to tell an empty installation from a prefix without
    // matches. If the list was not empty before and is now, a filter must be set, which is why the
    // note below may dereference it.
    const bool everything = versions->empty();
    keep_matches(*versions, filter);
    if (versions->empty()) {
        if (everything)
            note("No Python versions installed. Install one with: %s\n",
                 kavel_command("install 3.12").c_str());
        else
            note("No installed version matches %s; all are listed by: %s\n",
                 filter->request.text.c_str(), kavel_command("list").c_str());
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

std::string fetch_releases(bool refresh) {
    return refresh ? kavel_refresh_remote_json() : kavel_list_remote_json();
}

// The comparison must be false for equal versions, as std::stable_sort requires, hence > 0 and not
// >= 0. Releases that compare equal keep the library's order.
void sort_newest_first(std::vector<release> &releases) {
    std::stable_sort(releases.begin(), releases.end(), [](const release &a, const release &b) {
        return kavel_semver_compare(a.version.c_str(), b.version.c_str()) > 0;
    });
}

// Fetches the release index, says where it came from, then prints it as raw JSON or as a filtered
// table, newest first. The fetch has to precede the questions about source and error category,
// because those describe the last call.
int list_remote(const session &storage, const list_options &options,
                const std::optional<list_filter> &filter) {
    if (!storage.usable("list")) return 1;
    const std::string text = fetch_releases(options.refresh);
    // Interrupted, the list shown would be the fallback's: the command ends.
    if (interrupting_signal() != 0) return 1;
    const release_source source = last_release_source();
    // With an unusable mirror nothing is listed: that is a failure.
    if (source.source == "none" && kavel_last_error_category() == KAVEL_ERROR_CONFIGURATION)
        return fail_with_last_error("list");
    auto releases = parse_releases(text.c_str());
    // Done before the filter, so the count is that of the whole index, and before the --json exit,
    // so both forms of output get the note. An index that cannot be parsed counts as 0.
    note_release_source(source, releases ? releases->size() : 0);
    if (options.json) {
        print_json(text);
        return 0;
    }
    if (!releases)
        return fail("list", "the release list is not valid JSON; fetch it again with: " +
                                kavel_command("list --remote --refresh"));
    // Tested before and after the filter, for two different notes. Past this point an empty list
    // can only come from the filter, so filter is set when the second note reads it.
    if (releases->empty()) {
        note("No releases available.\n");
        return 0;
    }
    keep_matches(*releases, filter);
    if (releases->empty()) {
        note("No release matches %s; all are listed by: %s\n", filter->request.text.c_str(),
             kavel_command("list --remote").c_str());
        return 0;
    }
    // Sorted after filtering, so only the rows to be shown are compared.
    sort_newest_first(*releases);
    std::vector<std::string> installed = version_names(installed_versions());
    std::string active = kavel_get_current_version();

    table rows;
    for (const release &r : *releases) {
        bool is_installed =
            std::find(installed.begin(), installed.end(), r.version) != installed.end();
        // The active name alone is not enough: if it is missing from the installed list, its
        // release gets neither the star nor the green name.
        bool is_active = is_installed && r.version == active;
        rows.add({{marked(r.version, is_active), is_active ? tone::green : tone::plain},
                  {r.release_date, tone::dim},
                  {is_installed ? "installed" : "", tone::green}});
    }
    rows.print(stdout, palette::for_stream(stdout));
    return 0;
}

}  // namespace

// Checks the options and reads the prefix before the session is opened, so a usage error leaves
// the storage tree alone. The filter is then handed to one of the two listings, and the session
// lives until that listing has returned.
int run_list(const list_options &options) {
    std::optional<list_filter> filter;
    // Tested by the flag and not by the text, so that `kavel list ""` is refused instead of
    // listing everything.
    if (options.prefix_given) {
        if (is_blank(options.prefix)) return usage_error("kavel list", "PREFIX cannot be empty");
        if (options.json) return usage_error("kavel list", "PREFIX cannot be combined with --json");
        auto request = describe_request(options.prefix);
        if (!request)
            return usage_error("kavel list", "'" + options.prefix +
                                                 "' is not a version; give one such as 3.12, "
                                                 "'>=3.10,<3.13' or latest");
        filter = list_filter{options.prefix, std::move(*request)};
    }
    if (options.refresh && !options.remote)
        return usage_error("kavel list", "--refresh needs --remote");
    // The remote list works with a cached index, so it asks for write access where that is
    // allowed; the installed list only reads.
    session storage(options.root, options.remote ? session::access::write_if_allowed
                                                 : session::access::read_only);
    return options.remote ? list_remote(storage, options, filter)
                          : list_installed(storage, options, filter);
}

}  // namespace kavel::cli
