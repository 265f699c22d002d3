// kavel install [--reinstall] [VERSION...]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive_check.h"
#include "archive_damage.h"
#include "catalogue.h"
#include "commands/commands.h"
#include "fetch_interrupt.h"
#include "interrupt.h"
#include "kavel.h"
#include "line_writer.h"
#include "progress.h"
#include "project.h"
#include "request.h"
#include "session.h"
#include "terminal.h"
#include "terminal_text.h"
#include "wait_notice.h"

namespace kavel::cli {
namespace {

struct closed_file {
    void operator()(std::FILE *file) const noexcept { std::fclose(file); }
};

struct install_run {
    const session &storage;
    std::string target;  // what kavel_install receives
    std::string version_dir;
    install_progress *progress = nullptr;
    wait_notice *waiting = nullptr;
};

void on_progress(void *user_data, double percent, double speed) noexcept {
    // An unpacking report (see progress.h) means the archive is whole; told
    // before drawing, which may block on a full pipe.
    if (speed == 0 && percent > 0) install_interrupt::download_finished();
    auto *run = static_cast<install_run *>(user_data);
    // No exception may cross the library that calls this: a report that
    // cannot be drawn (no memory for its line) is left out.
    try {
        run->progress->report(percent, speed);
    } catch (...) {
    }
    if (run->waiting)
        run->waiting->saw_report(percent, run->progress->phase() == install_phase::downloading);
}

void suggest_use(const std::string &name) {
    if (kavel_get_current_version()[0] == '\0')
        note("Make it the active version with: %s\n", kavel_command("use " + name).c_str());
}

// The catalogue's address of a release's archive, for --verbose.
std::string download_url_of(const session &storage, const std::string &name) {
    std::optional<std::vector<release>> releases;
    {
        const fetch_interrupt guard("install", storage.root());
        releases = parse_releases(kavel_list_remote_json());
    }
    if (releases)
        for (const release &r : *releases)
            if (r.version == name) return r.download_url;
    return {};
}

// The last line of a successful install: what the user now has.
void say_installed(const std::string &name, const std::string &version_dir) {
    say("Installed Python %s at %s\n", name.c_str(), version_dir.c_str());
}

// The failure of an install: an archive that cannot be opened is named as
// the user finds it.
std::string install_failure_text(const std::string &archive) {
    if (kavel_last_error_category() != KAVEL_ERROR_ARCHIVE) return failure_text();
    const std::string cause = kavel_last_error_cause();
    return "cannot open the archive " + archive + (cause.empty() ? "" : ": " + cause);
}

// What to do after a failed install, following the failure's category.
void suggest_after_failure(const std::string &name, const std::string &archive) {
    const int category = kavel_last_error_category();
    // A download went well when the archive is there: what is missing then
    // is the ZIP reader.
    if (category == KAVEL_ERROR_MISSING_LIBRARY && is_regular_file(archive)) {
        warn(
            "Unpacking needs libzip (Debian: apt-get install libzip4); the downloaded archive "
            "is kept for the next try\n");
        return;
    }
    if (http_status() == 404 && is_plain_version(name)) {
        warn("No archive of %s on the server; the releases are listed by: %s\n", name.c_str(),
             kavel_command("list --remote").c_str());
        return;
    }
    // The library keeps an archive it cannot open, and every later install
    // would reuse it; a download torn by a crash ends up here.
    if (category != KAVEL_ERROR_ARCHIVE || !is_regular_file(archive)) return;
    const archive_check check = check_archive(archive);
    switch (check.state) {
        case archive_state::damaged:
            warn("The downloaded archive is damaged (%s); remove it to download again: rm '%s'\n",
                 check.reason.c_str(), archive.c_str());
            break;
        case archive_state::unreadable:
            warn("The downloaded archive %s cannot be read: %s\n", archive.c_str(),
                 check.reason.c_str());
            break;
        case archive_state::looks_complete:
            warn(
                "The downloaded archive %s looks complete, so it is kept: the ZIP reader "
                "(libzip) failed on it\n",
                archive.c_str());
            break;
    }
}

// An installed version: the library leaves it as it is (and turns on site
// imports again); the line printed says why nothing was downloaded.
int keep_installed(const session &storage, const std::string &name, const std::string &message) {
    install_interrupt guard(storage.archive_path(name), false, storage.root());
    int status = kavel_install(name.c_str(), nullptr, nullptr);
    if (status != 0) return fail_with_last_error("install");
    say("%s\n", message.c_str());
    suggest_use(name);
    return 0;
}

// Downloads (unless the archive is kept) and unpacks a version that is not
// installed, showing the progress.
int install_release(const session &storage, const std::string &name) {
    install_run run{storage, name, storage.version_dir(name), nullptr};
    if (is_directory(run.version_dir))
        return keep_installed(storage, name,
                              "Python " + name + " is already installed at " + run.version_dir);
    const std::string archive = storage.archive_path(name);
    const bool archive_existed = is_regular_file(archive);
    const auto started = std::chrono::steady_clock::now();

    progress_setup setup;
    setup.version = terminal_text(name);
    setup.version_dir = terminal_text(run.version_dir);
    setup.first_phase = archive_existed ? install_phase::unpacking : install_phase::downloading;
    setup.archive_path = archive;
    // Quiet, the progress still runs unseen: the wait notice follows its
    // phase.
    const bool quiet = current_verbosity() == verbosity::quiet;
    std::unique_ptr<std::FILE, closed_file> null_sink(quiet ? std::fopen("/dev/null", "w")
                                                            : nullptr);
    std::FILE *progress_stream = null_sink ? null_sink.get() : stderr;
    const bool on_terminal = !null_sink && is_terminal(stderr);
    // The progress and the wait notice draw on one line, from two threads.
    line_writer progress_line(progress_stream, {on_terminal, !is_dumb_terminal()});
    install_progress progress(progress_line, palette::for_stream(progress_stream), setup);
    run.progress = &progress;

    if (archive_existed) {
        note("Using the downloaded archive %s\n", archive.c_str());
    } else if (current_verbosity() == verbosity::verbose) {
        if (const std::string url = download_url_of(storage, name); !url.empty())
            detail("Archive URL: %s\n", url.c_str());
        detail("Archive: %s\n", archive.c_str());
    }
    install_interrupt guard(archive, !archive_existed, storage.root());
    progress.start();
    std::optional<wait_notice> waiting;
    if (!archive_existed) run.waiting = &waiting.emplace(progress_line, setup.version);
    int status = kavel_install(name.c_str(), on_progress, &run);
    if (waiting) waiting->stop();
    progress.finish();
    report_archive_check();

    if (status != 0) {
        fail("install", install_failure_text(archive));
        suggest_after_failure(name, archive);
        return 1;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    detail("Took %.1f s\n", took.count());
    suggest_use(name);
    say_installed(name, run.version_dir);
    return 0;
}

// Where an installed version waits while it is installed again: in the
// storage root, beside "versions", so nothing lists it as a version.
std::string set_aside_path(const session &storage, const std::string &name) {
    return storage.root() + "/.reinstall-" + name + "." + std::to_string(::getpid());
}

// A reinstall where the version cannot be set aside (another file system):
// uninstalled first, then installed and made active again.
int reinstall_after_uninstall(const session &storage, const std::string &name) {
    const bool was_active = name == kavel_get_current_version();
    if (kavel_uninstall(name.c_str()) != 0) return fail_with_last_error("install");
    note("Removed %s to install it again\n", name.c_str());
    int status = install_release(storage, name);
    if (status == 0 && was_active && kavel_use(name.c_str()) != 0)
        return fail_with_last_error("install");
    return status;
}

// Installs an installed version again, from the kept archive when there is
// one; an active version stays active. The version is set aside rather than
// removed until the new one is in place, so a failed or interrupted install
// leaves it as it was.
int reinstall(const session &storage, const std::string &name) {
    const std::string dir = storage.version_dir(name);
    const std::string aside = set_aside_path(storage, name);
    if (::rename(dir.c_str(), aside.c_str()) != 0) return reinstall_after_uninstall(storage, name);
    note("Removed %s to install it again\n", name.c_str());
    install_interrupt::restore_on_interrupt(aside, dir);
    const int status = install_release(storage, name);
    install_interrupt::forget_restore();
    if (status != 0) {
        if (::rename(aside.c_str(), dir.c_str()) == 0)
            note("Kept %s as it was installed\n", name.c_str());
        else
            warn("The former %s is kept at %s\n", name.c_str(), aside.c_str());
        return status;
    }
    std::error_code ignored;
    std::filesystem::remove_all(aside, ignored);
    return 0;
}

int install_request(const session &storage, const install_options &options,
                    const std::string &typed, const request_description &request) {
    std::optional<std::string> target;
    {
        const fetch_interrupt guard("install", storage.root());
        target = resolve_request(typed, KAVEL_RESOLVE_INSTALL);
    }
    if (!target) {
        const bool no_match = kavel_last_error_category() == KAVEL_ERROR_NO_MATCH;
        fail_with_last_error("install");
        if (no_match) {
            const std::string filter =
                request.kind == request_description::form::version ? " " + request.text : "";
            warn("See the releases that can be installed with: %s\n",
                 kavel_command("list --remote" + filter).c_str());
        }
        return 1;
    }
    const bool installed = is_directory(storage.version_dir(*target));
    // "latest" is the newest release, whatever is installed already; any
    // other request is satisfied by an installed version.
    if (installed && request.kind != request_description::form::latest) {
        if (options.reinstall) return reinstall(storage, *target);
        if (*target == request.text)
            return keep_installed(
                storage, *target,
                "Python " + *target + " is already installed at " + storage.version_dir(*target));
        return keep_installed(storage, *target, *target + " is installed and satisfies " + typed);
    }
    if (*target != typed) note("Resolved %s to %s\n", typed.c_str(), target->c_str());
    if (options.reinstall && installed) return reinstall(storage, *target);
    return install_release(storage, *target);
}

// The project's request when no version is given.
std::optional<std::pair<std::string, request_description>> project_request() {
    const project_search search = find_project(".");
    if (search.result == project_search::outcome::failed) {
        fail_with_last_error("install");
        return std::nullopt;
    }
    if (search.result == project_search::outcome::none || search.found.detected.empty()) {
        fail("install",
             "no version given, and no .python-version, pyproject.toml or Pipfile here or in a "
             "parent directory names one");
        return std::nullopt;
    }
    const project &found = search.found;
    note("The project asks for %s\n", found.described().c_str());
    auto request = describe_request(found.request);
    if (!request) {
        // A Pipfile may say python_version = '*', which names no release.
        fail("install",
             "the project asks for '" + found.request + "', which is not a version; give VERSION");
        return std::nullopt;
    }
    return std::pair{request->text, *request};
}

}  // namespace

int run_install(const install_options &options) {
    for (const std::string &typed : options.versions)
        if (is_blank(typed)) return usage_error("kavel install", "VERSION cannot be empty");
    session storage(options.root, session::access::read_write);
    if (!storage.usable("install")) return 1;

    // Every request is read before anything is installed.
    std::vector<std::pair<std::string, request_description>> requests;
    if (options.versions.empty()) {
        auto project = project_request();
        if (!project) return 1;
        requests.push_back(std::move(*project));
    }
    for (const std::string &typed : options.versions) {
        auto request = describe_request(typed);
        if (!request)
            return fail("install", "'" + typed +
                                       "' is not a version; give one such as 3.12.6, 3.12, "
                                       "'>=3.10,<3.13' or latest");
        requests.emplace_back(typed, std::move(*request));
    }

    int status = 0;
    for (const auto &[typed, request] : requests)
        if (install_request(storage, options, typed, request) != 0) status = 1;
    return status;
}

}  // namespace kavel::cli
