/*
 * A plain C host: lists, installs, activates, uninstalls and cleans versions in
 * a root of its own, resolves version requests there, reads projects, checks
 * the root, names the storage tree's paths, and says where the release list
 * came from.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kavel.h"

/* Its return value is the process exit status, so a command in main can end with "return
   fail(...)". */
static int fail(const char *what) {
    fprintf(stderr, "%s: %s\n", what, kavel_last_error());
    return 1;
}

/* The message and its category, "no release matches 3.14 (3)". */
static int fail_with_category(const char *what) {
    fprintf(stderr, "%s: %s (%d)\n", what, kavel_last_error(), kavel_last_error_category());
    return 1;
}

/* An unknown name gives -1, which main passes on to kavel_resolve_request as it is instead of
   refusing it here. */
static int resolve_place(const char *name) {
    if (strcmp(name, "releases") == 0) return KAVEL_RESOLVE_RELEASES;
    if (strcmp(name, "installed") == 0) return KAVEL_RESOLVE_INSTALLED;
    if (strcmp(name, "install") == 0) return KAVEL_RESOLVE_INSTALL;
    return -1;
}

static int path_kind(const char *name) {
    /* The index in this table is itself the kind handed to kavel_path: "root" gives 0, "archive"
       gives 2. The order therefore has to follow the library's numbering, and a name put in the
       middle would shift those after it. */
    static const char *const names[] = {"root",        "version-dir", "archive",
                                        "interpreter", "downloads",   "current"};
    int kind;
    for (kind = 0; kind < (int)(sizeof names / sizeof names[0]); ++kind)
        if (strcmp(names[kind], name) == 0) return kind;
    /* An unknown name still reaches kavel_path, as a kind well past the table's last index, 5. An
       empty path in return is then reported by main. */
    return 100;
}

/* kavel_init_root, then the root in use; on failure the category and cause too. */
static int init_root(const char *root, const char *mode) {
    /* Anything but the exact word "read-only" gives flags 0, a misspelt mode included. */
    const int flags = strcmp(mode, "read-only") == 0 ? KAVEL_ROOT_READ_ONLY : 0;
    if (kavel_init_root(root, flags) != 0) {
        /* The message, category and cause are read before kavel_cleanup, so they do not depend on
           what the cleanup leaves of them. */
        fprintf(stderr, "init-root: %s [%d: %s]\n", kavel_last_error(), kavel_last_error_category(),
                kavel_last_error_cause());
        kavel_cleanup();
        return 1;
    }
    printf("%s\n", kavel_path(KAVEL_PATH_ROOT, NULL));
    kavel_cleanup();
    return 0;
}

/* Counts the reports of each phase, and cancels at report cancel_at (from
   1; 0 never), by its answer or by kavel_cancel. */
struct progress_count {
    /* Indexed by the phase value itself, so count_progress checks the range before it counts here. */
    unsigned long reports[4];
    /* Counts reports of any phase, also one outside the range of the array; cancel_at is compared
       with this number. */
    unsigned long seen;
    unsigned long cancel_at;
    int cancel_by_call;
    /* Overwritten at each unpack report, so after the install these two hold the figures of the
       last one. */
    unsigned long long last_unpack_done;
    unsigned long long last_unpack_total;
};

static int count_progress(void *user_data, const kavel_progress *report) {
    struct progress_count *count = (struct progress_count *)user_data;
    if (report->phase >= KAVEL_PHASE_DOWNLOAD && report->phase <= KAVEL_PHASE_UNPACK)
        ++count->reports[report->phase];
    if (report->phase == KAVEL_PHASE_UNPACK) {
        count->last_unpack_done = report->done;
        count->last_unpack_total = report->total;
    }
    /* The count is raised before the comparison, so it starts at 1: with cancel_at 3 the first two
       reports return 0 and the third cancels. A cancel_at of 0 matches none. */
    if (++count->seen != count->cancel_at) return 0;
    if (!count->cancel_by_call) return 1;
    /* The answer stays 0 here, so that a cancelled install can be put down to kavel_cancel and not
       to the callback's return value. */
    kavel_cancel();
    return 0;
}

/* install-with VERSION [reinstall] [cancel-at N] [by-call] [cancel-first] */
static int install_with(int argc, char **argv) {
    struct progress_count count;
    kavel_install_options options;
    int i;
    int result;
    memset(&count, 0, sizeof count);
    memset(&options, 0, sizeof options);
    options.size = sizeof options;
    options.progress = count_progress;
    options.user_data = &count;
    options.require_digest = -1;
    /* argv[3] is the version, so options start at 4. They may come in any order, and unknown words
       are ignored. */
    for (i = 4; i < argc; ++i) {
        if (strcmp(argv[i], "reinstall") == 0) options.reinstall = 1;
        if (strcmp(argv[i], "by-call") == 0) count.cancel_by_call = 1;
        /* Takes the next argument as its number and steps past it. As the last word it has no
           effect, and text that is no number reads as 0, which never cancels. */
        if (strcmp(argv[i], "cancel-at") == 0 && i + 1 < argc)
            count.cancel_at = strtoul(argv[++i], NULL, 10);
        if (strcmp(argv[i], "cancel-first") == 0) kavel_cancel(); /* nothing runs: forgotten */
    }
    result = kavel_install_with(argv[3], &options);
    printf("%d download %lu verify %lu unpack %lu (%llu/%llu)\n", result,
           count.reports[KAVEL_PHASE_DOWNLOAD], count.reports[KAVEL_PHASE_VERIFY],
           count.reports[KAVEL_PHASE_UNPACK], count.last_unpack_done, count.last_unpack_total);
    if (result != 0) printf("%s (category %d)\n", kavel_last_error(), kavel_last_error_category());
    /* A failed install returns 0 as well: the outcome is in the printed text, not in the exit
       status. */
    return 0;
}

int main(int argc, char **argv) {
    const char *root = argc > 1 ? argv[1] : NULL;
    /* Handled before kavel_init, so that kavel_init_root is the call that sets the root and its
       flags. */
    if (argc > 3 && strcmp(argv[2], "init-root") == 0) return init_root(root, argv[3]);
    kavel_init(root);
    /* A command with too few arguments matches no branch and ends in the last one, which lists the
       installed versions. */
    if (argc > 3 && strcmp(argv[2], "use") == 0) {
        if (kavel_use(argv[3]) != 0) return fail("use");
        printf("%s\n", kavel_get_current_version());
    } else if (argc > 3 && strcmp(argv[2], "uninstall") == 0) {
        if (kavel_uninstall(argv[3]) != 0) return fail("uninstall");
    } else if (argc > 3 && strcmp(argv[2], "detect") == 0) {
        printf("%s\n", kavel_detect_version_from_dir(argv[3]));
    } else if (argc > 3 && strcmp(argv[2], "project") == 0) {
        const char *project = kavel_find_project_json(argv[3]);
        /* Empty text means failure. The text "null", for no project found, is an answer and gets
           printed. */
        if (project[0] == '\0') return fail("project");
        printf("%s\n", project);
    } else if (argc > 4 && strcmp(argv[2], "venv") == 0) {
        if (kavel_create_venv(argv[3], argv[4]) != 0) return fail("venv");
    } else if (argc > 4 && strcmp(argv[2], "resolve") == 0) {
        const char *picked = kavel_resolve_request(argv[3], resolve_place(argv[4]));
        if (picked[0] == '\0') return fail_with_category("resolve");
        printf("%s\n", picked);
    } else if (argc > 4 && strcmp(argv[2], "matches") == 0) {
        /* Three outcomes: negative is an error, 0 is no, anything else is yes. */
        int answer = kavel_request_matches(argv[3], argv[4]);
        if (answer < 0) return fail_with_category("matches");
        printf("%s\n", answer ? "yes" : "no");
    } else if (argc > 3 && strcmp(argv[2], "describe") == 0) {
        printf("%s\n", kavel_describe_request_json(argv[3]));
    } else if (argc > 3 && strcmp(argv[2], "install-with") == 0) {
        install_with(argc, argv);
    } else if (argc > 3 && strcmp(argv[2], "compare") == 0 && argc > 4) {
        int order = kavel_semver_compare(argv[3], argv[4]);
        /* Reduces the order to its sign: any negative value prints -1, any positive one 1, and
           equal versions 0. */
        printf("%d\n", order < 0 ? -1 : order > 0);
    } else if (argc > 2 && strcmp(argv[2], "clean") == 0) {
        const char *report = kavel_clean_json(
            argc > 3 && strcmp(argv[3], "--all") == 0 ? KAVEL_CLEAN_ALL_ARCHIVES : 0);
        /* Failure is the text "null" here, not an empty string as with the paths and requests. */
        if (strcmp(report, "null") == 0) return fail("clean");
        printf("%s\n", report);
    } else if (argc > 3 && strcmp(argv[2], "path") == 0) {
        const char *path = kavel_path(path_kind(argv[3]), argc > 4 ? argv[4] : NULL);
        if (path[0] == '\0') return fail("path");
        printf("%s\n", path);
    } else if (argc > 2 && strcmp(argv[2], "releases") == 0) {
        /* The list itself is dropped; the call is made first so that the next one can tell where
           that list came from. */
        kavel_list_remote_json();
        printf("%s\n", kavel_release_list_info_json());
    } else {
        printf("%s\n", kavel_list_installed_json());
    }
    kavel_cleanup();
    return 0;
}
