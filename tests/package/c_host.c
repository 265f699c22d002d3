/*
 * A plain C host: lists, activates, uninstalls and cleans versions in a root of
 * its own, resolves version requests there, reads projects, checks the root,
 * names the storage tree's paths, and says where the release list came from.
 */
#include <stdio.h>
#include <string.h>

#include "kavel.h"

static int fail(const char *what) {
    fprintf(stderr, "%s: %s\n", what, kavel_last_error());
    return 1;
}

/* The message and its category, "no release matches 3.14 (3)". */
static int fail_with_category(const char *what) {
    fprintf(stderr, "%s: %s (%d)\n", what, kavel_last_error(), kavel_last_error_category());
    return 1;
}

static int resolve_place(const char *name) {
    if (strcmp(name, "releases") == 0) return KAVEL_RESOLVE_RELEASES;
    if (strcmp(name, "installed") == 0) return KAVEL_RESOLVE_INSTALLED;
    if (strcmp(name, "install") == 0) return KAVEL_RESOLVE_INSTALL;
    return -1;
}

static int path_kind(const char *name) {
    static const char *const names[] = {"root",        "version-dir", "archive",
                                        "interpreter", "downloads",   "current"};
    int kind;
    for (kind = 0; kind < (int)(sizeof names / sizeof names[0]); ++kind)
        if (strcmp(names[kind], name) == 0) return kind;
    return 100;
}

/* kavel_init_root, then the root in use; on failure the category and cause too. */
static int init_root(const char *root, const char *mode) {
    const int flags = strcmp(mode, "read-only") == 0 ? KAVEL_ROOT_READ_ONLY : 0;
    if (kavel_init_root(root, flags) != 0) {
        fprintf(stderr, "init-root: %s [%d: %s]\n", kavel_last_error(), kavel_last_error_category(),
                kavel_last_error_cause());
        kavel_cleanup();
        return 1;
    }
    printf("%s\n", kavel_path(KAVEL_PATH_ROOT, NULL));
    kavel_cleanup();
    return 0;
}

int main(int argc, char **argv) {
    const char *root = argc > 1 ? argv[1] : NULL;
    if (argc > 3 && strcmp(argv[2], "init-root") == 0) return init_root(root, argv[3]);
    kavel_init(root);
    if (argc > 3 && strcmp(argv[2], "use") == 0) {
        if (kavel_use(argv[3]) != 0) return fail("use");
        printf("%s\n", kavel_get_current_version());
    } else if (argc > 3 && strcmp(argv[2], "uninstall") == 0) {
        if (kavel_uninstall(argv[3]) != 0) return fail("uninstall");
    } else if (argc > 3 && strcmp(argv[2], "detect") == 0) {
        printf("%s\n", kavel_detect_version_from_dir(argv[3]));
    } else if (argc > 3 && strcmp(argv[2], "project") == 0) {
        const char *project = kavel_find_project_json(argv[3]);
        if (project[0] == '\0') return fail("project");
        printf("%s\n", project);
    } else if (argc > 4 && strcmp(argv[2], "venv") == 0) {
        if (kavel_create_venv(argv[3], argv[4]) != 0) return fail("venv");
    } else if (argc > 4 && strcmp(argv[2], "resolve") == 0) {
        const char *picked = kavel_resolve_request(argv[3], resolve_place(argv[4]));
        if (picked[0] == '\0') return fail_with_category("resolve");
        printf("%s\n", picked);
    } else if (argc > 4 && strcmp(argv[2], "matches") == 0) {
        int answer = kavel_request_matches(argv[3], argv[4]);
        if (answer < 0) return fail_with_category("matches");
        printf("%s\n", answer ? "yes" : "no");
    } else if (argc > 3 && strcmp(argv[2], "describe") == 0) {
        printf("%s\n", kavel_describe_request_json(argv[3]));
    } else if (argc > 3 && strcmp(argv[2], "compare") == 0 && argc > 4) {
        int order = kavel_semver_compare(argv[3], argv[4]);
        printf("%d\n", order < 0 ? -1 : order > 0);
    } else if (argc > 2 && strcmp(argv[2], "clean") == 0) {
        const char *report = kavel_clean_json(
            argc > 3 && strcmp(argv[3], "--all") == 0 ? KAVEL_CLEAN_ALL_ARCHIVES : 0);
        if (strcmp(report, "null") == 0) return fail("clean");
        printf("%s\n", report);
    } else if (argc > 3 && strcmp(argv[2], "path") == 0) {
        const char *path = kavel_path(path_kind(argv[3]), argc > 4 ? argv[4] : NULL);
        if (path[0] == '\0') return fail("path");
        printf("%s\n", path);
    } else if (argc > 2 && strcmp(argv[2], "releases") == 0) {
        kavel_list_remote_json();
        printf("%s\n", kavel_release_list_info_json());
    } else {
        printf("%s\n", kavel_list_installed_json());
    }
    kavel_cleanup();
    return 0;
}
