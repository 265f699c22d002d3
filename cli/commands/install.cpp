// kavel install [VERSION]

#include <cctype>
#include <cstdio>
#include <optional>
#include <string>

#include "archive_check.h"
#include "catalogue.h"
#include "commands/commands.h"
#include "interrupt.h"
#include "kavel.h"
#include "progress.h"
#include "release_resolve.h"
#include "session.h"
#include "terminal.h"
#include "version_name.h"
#include "wait_notice.h"

namespace kavel::cli {
namespace {

// "3.12.6": nothing for the catalogue to add.
bool is_full_release_number(const std::string &name) {
    int dots = 0;
    bool digit_before = false;
    for (char c : name) {
        if (c == '.') {
            if (!digit_before) return false;
            ++dots;
            digit_before = false;
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            digit_before = true;
        } else {
            return false;
        }
    }
    return dots == 2 && digit_before;
}

// The newest release of the catalogue that the request names as a whole or
// by its leading components; otherwise the request as given.
std::string resolve_release(const std::string &requested) {
    std::string name = normalized_version(requested);
    if (!is_version_component(name) || is_full_release_number(name)) return requested;
    auto releases = parse_releases(kavel_list_remote_json());
    if (!releases) return requested;
    return newest_match(version_names(*releases), name).value_or(requested);
}

struct install_run {
    const session &storage;
    std::string target;  // what kavel_install receives
    std::string version_dir;
    install_progress *progress = nullptr;
    wait_notice *waiting = nullptr;
};

void on_progress(void *user_data, double percent, double speed) {
    // An unpacking report (see progress.h) means the archive is whole; told
    // before drawing, which may block on a full pipe.
    if (speed == 0 && percent > 0) install_interrupt::download_finished();
    auto *run = static_cast<install_run *>(user_data);
    run->progress->report(percent, speed);
    if (run->waiting)
        run->waiting->saw_report(percent, run->progress->phase() == install_phase::downloading);
}

void suggest_use(const std::string &name) {
    if (kavel_get_current_version()[0] == '\0')
        note("Make it the active version with: kavel use %s\n", name.c_str());
}

}  // namespace

int run_install(const install_options &options) {
    session storage(options.root);

    std::string requested = options.version;
    if (!options.version_given) {
        requested = kavel_detect_version_from_dir(".");
        if (requested.empty())
            return fail("install",
                        "no version given, and no .python-version, pyproject.toml or Pipfile "
                        "here names one");
        note("The project asks for %s\n", requested.c_str());
        // A Pipfile may say python_version = '*', which names no release.
        if (!std::isdigit(static_cast<unsigned char>(requested[0])))
            return fail("install", "the project asks for '" + requested +
                                       "', which is not a version; give VERSION");
    }
    install_run run{storage, resolve_release(requested), {}, nullptr};
    const std::string name = normalized_version(run.target);
    if (run.target != requested) note("Resolved %s to %s\n", requested.c_str(), name.c_str());
    if (!is_version_component(name)) {
        // The library refuses such a name before it touches anything.
        if (kavel_install(run.target.c_str(), nullptr, nullptr) != 0)
            return fail_with_last_error("install");
        return fail("install", "invalid version name: " + name);
    }

    run.version_dir = storage.version_dir(name);
    const std::string archive = storage.archive_path(name);
    const bool archive_existed = is_regular_file(archive);

    if (is_directory(run.version_dir)) {
        install_interrupt guard(archive, false);
        int status = kavel_install(run.target.c_str(), nullptr, nullptr);
        if (status != 0) return fail_with_last_error("install");
        std::printf("Python %s is already installed at %s\n", name.c_str(),
                    run.version_dir.c_str());
        suggest_use(name);
        return 0;
    }

    progress_setup setup;
    setup.version = name;
    setup.version_dir = run.version_dir;
    setup.first_phase = archive_existed ? install_phase::unpacking : install_phase::downloading;
    setup.archive_path = archive;
    install_progress progress(stderr, is_terminal(stderr), palette::for_stream(stderr), setup);
    run.progress = &progress;

    if (archive_existed) note("Using the downloaded archive %s\n", archive.c_str());
    install_interrupt guard(archive, !archive_existed);
    progress.start();
    std::optional<wait_notice> waiting;
    if (!archive_existed) run.waiting = &waiting.emplace(stderr, is_terminal(stderr), name);
    int status = kavel_install(run.target.c_str(), on_progress, &run);
    if (waiting) waiting->stop();
    progress.finish();
    report_archive_check();

    if (status != 0) {
        const std::string message = kavel_last_error();
        fail("install", message);
        // The library keeps an archive it cannot open, and every later install
        // would reuse it; a download torn by a crash ends up here.
        if (message.starts_with("miniz failed to open zip archive: ") && is_regular_file(archive))
            note("The downloaded archive is damaged; remove it to download again: rm '%s'\n",
                 archive.c_str());
        return 1;
    }
    std::printf("Installed Python %s at %s\n", name.c_str(), run.version_dir.c_str());
    suggest_use(name);
    return 0;
}

}  // namespace kavel::cli
