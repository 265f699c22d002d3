/*
 * Exits 0 only when the given root lists as "[]" and 3.10 compares above 3.9.
 */
#include <kavel.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char **argv) {
    if (argc < 2) return 2;
    kavel_init(argv[1]);
    const char *list = kavel_list_installed_json();
    int ok = strcmp(list, "[]") == 0 && kavel_semver_compare("3.10", "3.9") > 0;
    printf("%s\n", list);
    kavel_cleanup();
    return ok ? 0 : 1;
}
