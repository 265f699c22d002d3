/* The floor of the start-up commands: the system calls that listing the
 * installed versions needs, made by a plain C program, for bench/run to
 * measure `kavel list`, `current` and `detect` against.
 *
 *   floor_startup ROOT
 *
 * Opens the storage root, reads its "versions" directory, calls fstatat
 * (links followed) on each entry to keep the directories, reads the
 * "current" link, and prints one line per version, marking the current one,
 * in one write. No sorting, no version parsing, no JSON. */
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define OUTPUT_SIZE (1 << 20)
#define LINK_SIZE 4096

static char output[OUTPUT_SIZE];

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: floor_startup ROOT\n");
        return 2;
    }
    const int root = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return 1;
    const int versions = openat(root, "versions", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = versions < 0 ? NULL : fdopendir(versions);
    if (!dir) return 1;
    char current[LINK_SIZE];
    const ssize_t link = readlinkat(root, "current", current, sizeof current - 1);
    current[link < 0 ? 0 : link] = '\0';
    const char *current_name = strrchr(current, '/');
    current_name = current_name ? current_name + 1 : current;

    size_t used = 0;
    for (struct dirent *entry; (entry = readdir(dir)) != NULL;) {
        struct stat st;
        if (entry->d_name[0] == '.' || fstatat(versions, entry->d_name, &st, 0) != 0 ||
            !S_ISDIR(st.st_mode))
            continue;
        const int n = snprintf(output + used, OUTPUT_SIZE - used, "%c %s\n",
                               strcmp(entry->d_name, current_name) == 0 ? '*' : ' ', entry->d_name);
        if (n < 0 || (size_t)n >= OUTPUT_SIZE - used) break;
        used += (size_t)n;
    }
    closedir(dir);
    close(root);
    return write(1, output, used) == (ssize_t)used ? 0 : 1;
}
