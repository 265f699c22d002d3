/* A plain C host: lists, activates, uninstalls and cleans versions in a root of
   its own, resolves version requests there, and reads projects. */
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

int main(int argc, char **argv) {
    const char *root = argc > 1 ? argv[1] : NULL;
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
    } else {
        printf("%s\n", kavel_list_installed_json());
    }
    kavel_cleanup();
    return 0;
}
