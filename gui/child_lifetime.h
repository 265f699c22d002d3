// The children kavel-gui starts (installs, release fetches) end with it.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace kavel::gui {

// A QProcess child-process modifier: the kernel kills the child when its
// parent dies, and a parent that died before the request took effect (the
// child is then another process's already) ends the child at once. Runs
// in the forked child: system calls only.
inline auto dies_with_parent() {
    const pid_t parent = ::getpid();
    return [parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(1);
    };
}

}  // namespace kavel::gui
