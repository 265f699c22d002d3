/* The floor of an unpack: only the work that unpacking a ZIP archive into a
 * directory needs, done plainly, for bench/run to measure kavel's unpack
 * against in the same rounds.
 *
 *   floor_unpack ARCHIVE DEST
 *
 * Every entry's raw bytes are read through libzip (ZIP_FL_COMPRESSED; over
 * a stored entry libzip still runs zlib's CRC-32 as the bytes pass, as it
 * does for any reader), a deflated entry is inflated whole by libdeflate,
 * every entry is checked with libdeflate's CRC-32, and then its file is
 * created and written in one write. The buffers are reused from entry to
 * entry and, from 2 MiB on, mapped in whole transparent huge pages, as
 * kavel's are; a file of 1 MiB or more is preallocated. Directories are
 * created as the names need them, the files get their entries'
 * modification times, and a name containing "python" mode 0755, as kavel's
 * unpack gives them. What it leaves out: checking names (the bench's
 * archives are sound), streaming entries too large for memory, and any
 * staging or publishing of the tree. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <libdeflate.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#define PAGE_SIZE ((size_t)4096)
#define HUGE_PAGE_SIZE ((size_t)2 << 20)
#define PREALLOCATE_FROM ((size_t)1 << 20)
#define PATH_SIZE 4096

struct buffer {
    char *bytes;
    size_t capacity;
};

static void fail(const char *what, const char *name) {
    fprintf(stderr, "floor_unpack: %s: %s\n", what, name);
    exit(1);
}

/* At least size bytes; the contents are not kept. Growth doubles up to a
 * huge page, and from there a buffer is mapped in whole transparent huge
 * pages, so that faulting it in takes one fault per 2 MiB. */
static char *at_least(struct buffer *b, size_t size) {
    if (b->bytes && size <= b->capacity) return b->bytes;
    size_t wanted = 2 * b->capacity < HUGE_PAGE_SIZE ? 2 * b->capacity : HUGE_PAGE_SIZE;
    if (wanted < size) wanted = size;
    const size_t step = wanted >= HUGE_PAGE_SIZE ? HUGE_PAGE_SIZE : PAGE_SIZE;
    if (b->bytes) munmap(b->bytes, b->capacity);
    b->capacity = (wanted + step - 1) / step * step;
    b->bytes = mmap(NULL, b->capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (b->bytes == MAP_FAILED) fail("out of memory", "mmap");
    if (step == HUGE_PAGE_SIZE) madvise(b->bytes, b->capacity, MADV_HUGEPAGE);
    return b->bytes;
}

/* Creates beneath dest every directory of name up to its last "/" (the
 * whole name when it ends in "/"), skipping the work when the parent is the
 * last one made. */
static void make_parents(int dest, const char *name, char *last_parent) {
    const char *slash = strrchr(name, '/');
    const size_t length = slash ? (size_t)(slash - name) : 0;
    if (strlen(last_parent) == length && strncmp(name, last_parent, length) == 0) return;
    char dir[PATH_SIZE];
    memcpy(dir, name, length);
    dir[length] = '\0';
    for (char *p = dir; length > 0; ++p) {
        if (*p != '/' && *p != '\0') continue;
        const char kept = *p;
        *p = '\0';
        if (mkdirat(dest, dir, 0777) != 0 && errno != EEXIST) fail("cannot create", dir);
        *p = kept;
        if (kept == '\0') break;
    }
    memcpy(last_parent, name, length);
    last_parent[length] = '\0';
}

static void read_raw(zip_t *archive, zip_uint64_t index, char *into, size_t size,
                     const char *name) {
    zip_file_t *raw = zip_fopen_index(archive, index, ZIP_FL_COMPRESSED);
    if (!raw) fail("cannot open entry", name);
    for (size_t have = 0; have < size;) {
        const zip_int64_t got = zip_fread(raw, into + have, size - have);
        if (got <= 0) fail("cannot read entry", name);
        have += (size_t)got;
    }
    if (zip_fclose(raw) != 0) fail("damaged entry", name);
}

static void write_file(int dest, const char *path, const char *data, size_t size, time_t mtime) {
    const int fd = openat(dest, path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) fail("cannot create", path);
    if (size >= PREALLOCATE_FROM) fallocate(fd, 0, 0, (off_t)size);
    for (size_t done = 0; done < size;) {
        const ssize_t written = write(fd, data + done, size - done);
        if (written < 0) fail("cannot write", path);
        done += (size_t)written;
    }
    const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    futimens(fd, times);
    if (strstr(path, "python")) fchmod(fd, 0755);
    if (close(fd) != 0) fail("cannot write", path);
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: floor_unpack ARCHIVE DEST\n");
        return 2;
    }
    int error = 0;
    zip_t *archive = zip_open(argv[1], ZIP_RDONLY, &error);
    if (!archive) fail("cannot open archive", argv[1]);
    struct libdeflate_decompressor *inflater = libdeflate_alloc_decompressor();
    if (!inflater) fail("out of memory", "libdeflate");
    if (mkdir(argv[2], 0777) != 0 && errno != EEXIST) fail("cannot create", argv[2]);
    const int dest = open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dest < 0) fail("cannot open", argv[2]);

    struct buffer raw = {NULL, 0}, data = {NULL, 0};
    char last_parent[PATH_SIZE] = "";
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const zip_uint64_t index = (zip_uint64_t)i;
        zip_stat_t st;
        if (zip_stat_index(archive, index, ZIP_FL_ENC_RAW, &st) != 0) fail("cannot stat", "entry");
        if (strlen(st.name) >= PATH_SIZE) fail("name too long", st.name);
        make_parents(dest, st.name, last_parent);
        if (st.name[strlen(st.name) - 1] == '/') continue;

        const size_t size = (size_t)st.size;
        char *out = at_least(&data, size);
        if (st.comp_method == ZIP_CM_STORE) {
            read_raw(archive, index, out, size, st.name);
        } else if (st.comp_method == ZIP_CM_DEFLATE) {
            char *in = at_least(&raw, (size_t)st.comp_size);
            read_raw(archive, index, in, (size_t)st.comp_size, st.name);
            size_t actual = 0;
            if (libdeflate_deflate_decompress(inflater, in, (size_t)st.comp_size, out, size,
                                              &actual) != LIBDEFLATE_SUCCESS ||
                actual != size)
                fail("cannot inflate", st.name);
        } else {
            fail("not deflated or stored", st.name);
        }
        if (libdeflate_crc32(0, out, size) != st.crc) fail("CRC-32 mismatch", st.name);
        write_file(dest, st.name, out, size, st.mtime);
    }
    libdeflate_free_decompressor(inflater);
    zip_discard(archive);
    close(dest);
    return 0;
}
