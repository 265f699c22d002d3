// kavel install [VERSION]
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <optional>
#include <string>

#include "archive_check.h"
#include "archive_damage.h"
#include "catalogue.h"
#include "commands/commands.h"
#include "fetch_interrupt.h"
#include "interrupt.h"
#include "kavel.h"
#include "progress.h"
#include "release_resolve.h"
#include "session.h"
#include "terminal.h"
#include "terminal_text.h"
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
std::string resolve_release(const session &storage, const std::string &requested) {
    std::string name = normalized_version(requested);
    if (!is_version_component(name) || is_full_release_number(name)) return requested;
    std::optional<std::vector<release>> releases;
    {
        const fetch_interrupt guard("install", storage.root());
        releases = parse_releases(kavel_list_remote_json());
    }
    if (!releases) return requested;
    return newest_match(version_names(*releases), name).value_or(requested);
}

struct install_run {
    const session &storage;
    std::string target;  // what kavel_install receives
    std::string version_dir;
    install_progress *progress = nullptr;
    bool version_dir_existed = false;
    wait_notice *waiting = nullptr;

    // Removes what an interrupted or failed install left in the version
    // directory, since a later install would take it as installed.
    bool remove_incomplete() const {
        if (version_dir_existed || !is_directory(version_dir)) return false;
        return kavel_uninstall(target.c_str()) == 0;
    }

    [[noreturn]] void abandon(int signal_number) const {
        if (progress) progress->finish();
        if (remove_incomplete())
            note("kavel install: interrupted; removed the incomplete %s\n", version_dir.c_str());
        else if (!version_dir_existed && is_directory(version_dir))
            note("kavel install: interrupted; could not remove %s: %s\n", version_dir.c_str(),
                 kavel_last_error());
        else
            note("kavel install: interrupted\n");
        std::fflush(stdout);
        std::fflush(stderr);
        // Straight out: the library is still on the stack below a callback.
        ::_exit(install_interrupt::exit_code(signal_number));
    }
};

void on_progress(void *user_data, double percent, double speed) {
    auto *run = static_cast<install_run *>(user_data);
    run->progress->report(percent, speed);
    if (run->waiting)
        run->waiting->saw_report(percent, run->progress->phase() == install_phase::downloading);
    if (int signal_number = install_interrupt::pending_signal(); signal_number != 0)
        run->abandon(signal_number);
}

void suggest_use(const std::string &name) {
    if (kavel_get_current_version()[0] == '\0')
        note("Make it the active version with: kavel use %s\n", name.c_str());
}

// The last line of a successful install: what the user now has.
void say_installed(const std::string &name, const std::string &version_dir) {
    std::printf(
        "Installed Python %s at %s: the Windows x86-64 embeddable package (python.exe, "
        "for Windows bundles or Wine; it does not run natively here)\n",
        terminal_text(name).c_str(), terminal_text(version_dir).c_str());
}

// What to do after a failed install, following the real cause.
void suggest_after_failure(const std::string &message, const std::string &name,
                           const std::string &archive) {
    if (message.starts_with("cannot load libzip: ")) {
        note(
            "Unpacking needs libzip (Debian: apt-get install libzip4); the downloaded archive "
            "is kept for the next try\n");
        return;
    }
    if (message.starts_with("HTTP response code: 404") && is_plain_version(name)) {
        note("No archive of %s on the server; the releases are listed by: kavel list --remote\n",
             name.c_str());
        return;
    }
    // The library keeps an archive it cannot open, and every later install
    // would reuse it; a download torn by a crash ends up here.
    if (!message.starts_with("miniz failed to open zip archive: ") || !is_regular_file(archive))
        return;
    const archive_check check = check_archive(archive);
    switch (check.state) {
        case archive_state::damaged:
            note("The downloaded archive is damaged (%s); remove it to download again: rm '%s'\n",
                 check.reason.c_str(), archive.c_str());
            break;
        case archive_state::unreadable:
            note("The downloaded archive %s cannot be read: %s\n", archive.c_str(),
                 check.reason.c_str());
            break;
        case archive_state::looks_complete:
            note(
                "The downloaded archive %s looks complete, so it is kept: the ZIP reader "
                "(libzip) failed on it\n",
                archive.c_str());
            break;
    }
}

}  // namespace

int run_install(const install_options &options) {
    if (options.version_given && is_blank(options.version))
        return usage_error("install", "VERSION cannot be empty");
    session storage(options.root);
    if (!storage.usable("install")) return 1;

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
    install_run run{storage, resolve_release(storage, requested), {}, nullptr, false};
    const std::string name = normalized_version(run.target);
    if (run.target != requested) note("Resolved %s to %s\n", requested.c_str(), name.c_str());
    if (!is_version_component(name)) {
        // The library refuses such a name before it touches anything.
        if (kavel_install(run.target.c_str(), nullptr, nullptr) != 0)
            return fail_with_last_error("install");
        return fail("install", "invalid version name: " + name);
    }

    run.version_dir = storage.version_dir(name);
    run.version_dir_existed = is_directory(run.version_dir);
    const std::string archive = storage.archive_path(name);
    const bool archive_existed = is_regular_file(archive);

    if (run.version_dir_existed) {
        install_interrupt guard(run.version_dir, archive, false, storage.root());
        int status = kavel_install(run.target.c_str(), nullptr, nullptr);
        if (int signal_number = install_interrupt::pending_signal(); signal_number != 0)
            run.abandon(signal_number);
        if (status != 0) return fail_with_last_error("install");
        std::printf("Python %s is already installed at %s\n", terminal_text(name).c_str(),
                    terminal_text(run.version_dir).c_str());
        suggest_use(name);
        return 0;
    }

    progress_setup setup;
    setup.version = terminal_text(name);
    setup.version_dir = terminal_text(run.version_dir);
    setup.first_phase = archive_existed ? install_phase::unpacking : install_phase::downloading;
    setup.archive_path = archive;
    install_progress progress(stderr, {is_terminal(stderr), !is_dumb_terminal()},
                              palette::for_stream(stderr), setup);
    run.progress = &progress;

    if (archive_existed) note("Using the downloaded archive %s\n", archive.c_str());
    install_interrupt guard(run.version_dir, archive, !archive_existed, storage.root());
    progress.start();
    std::optional<wait_notice> waiting;
    if (!archive_existed) run.waiting = &waiting.emplace(stderr, is_terminal(stderr), name);
    int status = kavel_install(run.target.c_str(), on_progress, &run);
    if (waiting) waiting->stop();
    progress.finish();
    report_archive_check();
    if (int signal_number = install_interrupt::pending_signal(); signal_number != 0)
        run.abandon(signal_number);

    if (status != 0) {
        const std::string message = kavel_last_error();
        fail("install", user_message(message));
        if (run.remove_incomplete())
            note("kavel install: removed the incomplete %s\n", run.version_dir.c_str());
        suggest_after_failure(message, name, archive);
        return 1;
    }
    suggest_use(name);
    say_installed(name, run.version_dir);
    return 0;
}

}  // namespace kavel::cli
