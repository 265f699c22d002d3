// Runs one command and appends "<wall ns> <peak RSS KiB> <exit status>" to a
// file, so the driver script can alternate commands without its own fork and
// clock overhead landing in the figures.
//
//   bench_time RESULT_FILE PROGRAM [ARG...]
//
// The command inherits the environment, working directory and standard
// streams; PROGRAM is taken as a path (no PATH search). The exit status of
// bench_time is the command's.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

extern char **environ;

namespace {

long long monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_time RESULT_FILE PROGRAM [ARG...]\n");
        return 2;
    }
    const long long start = monotonic_ns();
    pid_t child = 0;
    const int spawn_error = posix_spawn(&child, argv[2], nullptr, nullptr, argv + 2, environ);
    if (spawn_error != 0) {
        std::fprintf(stderr, "bench_time: cannot start %s: %s\n", argv[2],
                     std::strerror(spawn_error));
        return 127;
    }
    int status = 0;
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::perror("bench_time: wait4");
            return 127;
        }
    }
    const long long elapsed = monotonic_ns() - start;
    const int exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

    std::FILE *out = std::fopen(argv[1], "a");
    if (!out) {
        std::perror(argv[1]);
        return 127;
    }
    std::fprintf(out, "%lld %ld %d\n", elapsed, usage.ru_maxrss, exit_status);
    if (std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 127;
    }
    return exit_status;
}
