#include "commands/install_release.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "commands/archive_damage.h"
#include "commands/archive_report.h"
#include "host/catalogue.h"
#include "host/failure.h"
#include "host/interrupt.h"
#include "kavel.h"
#include "shell/follow_up.h"
#include "terminal/line_writer.h"
#include "terminal/output.h"
#include "terminal/progress.h"
#include "terminal/terminal.h"
#include "terminal/terminal_text.h"
#include "terminal/wait_notice.h"

namespace kavel::cli {
namespace {

struct closed_file {
    void operator()(std::FILE *file) const noexcept { std::fclose(file); }
};

struct install_run {
    install_progress *progress = nullptr;
    wait_notice *waiting = nullptr;
    int last_phase = 0;               // of the last report: 0 before any
    unsigned long long received = 0;  // bytes of the download so far
};

int on_progress(void *user_data, const kavel_progress *report) noexcept {
    auto *run = static_cast<install_run *>(user_data);
    // The notice first: it draws no more once the download is over. The
    // library also reports while nothing arrives; only bytes, or the next
    // phase, end a wait.
    const bool moved = report->phase == KAVEL_PHASE_DOWNLOAD ? report->done > run->received
                                                             : report->phase != run->last_phase;
    run->last_phase = report->phase;
    if (report->phase == KAVEL_PHASE_DOWNLOAD) run->received = report->done;
    if (run->waiting && moved) {
        // Once the body is in, the digest is what is waited for.
        run->waiting->saw_report(report->phase == KAVEL_PHASE_VERIFY ? 100.0 : report->percent,
                                 report->phase != KAVEL_PHASE_UNPACK);
    }
    // No exception may cross the library that calls this: a report that
    // cannot be drawn (no memory for its line) is left out.
    try {
        run->progress->report(*report);
    } catch (...) {
    }
    return interrupting_signal() != 0;
}

// The origin the archives come from, as the built-in list addresses them
// (it follows KAVEL_PYTHON_MIRROR): "https://www.python.org".
std::string archive_origin() {
    const auto releases = parse_releases(kavel_builtin_releases_json());
    if (!releases || releases->empty()) return {};
    const std::string &url = releases->front().download_url;
    const std::size_t scheme = url.find("://");
    if (scheme == std::string::npos) return {};
    return url.substr(0, url.find('/', scheme + 3));
}

// The catalogue's address of a release's archive, for --verbose.
std::string download_url_of(const std::string &name) {
    if (const auto releases = parse_releases(kavel_list_remote_json()))
        for (const release &r : *releases)
            if (r.version == name) return r.download_url;
    return {};
}

// The failure of an install in the user's terms: the archive and the
// downloads directory named as the user finds them.
std::string install_failure_text(const session &storage, const std::string &name,
                                 const install_run &run, bool downloaded) {
    const std::string cause = kavel_last_error_cause();
    const std::string because = cause.empty() ? "" : ": " + cause;
    switch (kavel_last_error_category()) {
        case KAVEL_ERROR_ARCHIVE:
            return "cannot open the archive " + storage.archive_path(name) + because;
        case KAVEL_ERROR_NETWORK:
            return failure_text() + " (" + archive_origin() + ")";
        case KAVEL_ERROR_FILE_SYSTEM:
            // The download's own file cannot be written: a full disk, or a
            // directory this user may not write.
            if (downloaded && run.last_phase <= KAVEL_PHASE_DOWNLOAD && !cause.empty())
                return "cannot write the download into " + storage.downloads_dir() + because;
            return failure_text();
        default:
            return failure_text();
    }
}

// What to do after a failed install, following the failure's category.
void suggest_after_failure(const std::string &name, const std::string &archive) {
    const int category = kavel_last_error_category();
    if (category == KAVEL_ERROR_NETWORK) {
        const char *mirror = std::getenv("KAVEL_PYTHON_MIRROR");
        if (mirror && *mirror)
            warn("The archives come from the mirror KAVEL_PYTHON_MIRROR names: %s\n", mirror);
        else
            warn(
                "Without network access, KAVEL_PYTHON_MIRROR can name a mirror to download "
                "from\n");
        return;
    }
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
    const archive_condition check = archive_condition_of(archive);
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

}  // namespace

void suggest_use(const std::string &name) {
    if (kavel_get_current_version()[0] == '\0')
        note("Make it the active version with: %s\n", kavel_command("use " + name).c_str());
}

int install_release(const session &storage, const std::string &name, bool reinstall) {
    const std::string version_dir = storage.version_dir(name);
    const std::string archive = storage.archive_path(name);
    const bool archive_existed = is_regular_file(archive);
    const bool was_installed = is_directory(version_dir);

    progress_setup setup;
    setup.version = terminal_text(name);
    setup.version_dir = terminal_text(version_dir);
    setup.first_phase = archive_existed ? install_phase::unpacking : install_phase::downloading;
    bool checked = false;
    setup.before_unpacking = [&checked] {
        checked = true;
        report_archive_verification();
    };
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
    install_run run{&progress, nullptr};

    if (archive_existed) {
        note("Using the downloaded archive %s\n", archive.c_str());
    } else if (current_verbosity() == verbosity::verbose) {
        if (const std::string url = download_url_of(name); !url.empty())
            detail("Archive URL: %s\n", url.c_str());
        detail("Archive: %s\n", archive.c_str());
    }
    progress.start();
    std::optional<wait_notice> waiting;
    if (!archive_existed) run.waiting = &waiting.emplace(progress_line, setup.version);
    const kavel_install_options options{sizeof options, on_progress, &run, reinstall ? 1 : 0, -1};
    const int status = interrupting_signal() != 0 ? -1 : kavel_install_with(name.c_str(), &options);
    if (waiting) waiting->stop();
    progress.finish();
    if (!checked) report_archive_verification();

    // The command says it was interrupted once it ends.
    if (status != 0 && interrupting_signal() != 0) return 1;
    if (status != 0) {
        fail("install", install_failure_text(storage, name, run, !archive_existed));
        if (current_verbosity() == verbosity::verbose) detail("%s\n", kavel_last_error());
        suggest_after_failure(name, archive);
        if (was_installed && is_directory(version_dir))
            note("Python %s stays installed as it was\n", name.c_str());
        else if (was_installed)
            note("Python %s is no longer installed\n", name.c_str());
        return 1;
    }
    suggest_use(name);
    say("%s Python %s at %s\n", was_installed ? "Reinstalled" : "Installed", name.c_str(),
        version_dir.c_str());
    return 0;
}

}  // namespace kavel::cli
