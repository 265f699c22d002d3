// Running a program as a child process and waiting for it.
#pragma once

namespace kavel {

// Starts the program at path (no shell, no search of PATH) with argv, a
// null-terminated list whose first entry is the program itself. The child
// gets the host's environment, working directory, standard input and
// output, with SIGCHLD at its default disposition; its standard error goes
// to /dev/null. Waits for it without a time limit, learning how it ended
// whatever the host's SIGCHLD disposition. True only when it ran and exited
// with status 0.
bool run_and_wait(const char *path, const char *const argv[]) noexcept;

}  // namespace kavel
