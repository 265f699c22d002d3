#include "support/pid_namespace.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "support/fault_child.h"

namespace kavel::test {

bool pid_namespaces_available() {
    forked_child probe(
        [] { return run_in_new_pid_namespace([] { return ::getpid() == 1 ? 0 : 1; }); });
    const child_outcome outcome = probe.wait();
    return outcome.how == child_end::exited && outcome.code == 0;
}

int run_in_new_pid_namespace(const std::function<int()> &body) {
    // The namespace is made for the children of this process, as
    // `unshare --pid --fork` makes it: the first is its pid 1.
    // The pipe's end tells the child whether this process ended before the
    // child asked to end with it.
    int parent_alive[2];
    if (::unshare(CLONE_NEWPID) != 0 || ::pipe2(parent_alive, O_CLOEXEC) != 0) return 125;
    const pid_t child = ::fork();
    if (child < 0) return 125;
    if (child == 0) {
        ::close(parent_alive[1]);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::fcntl(parent_alive[0], F_SETFL, O_NONBLOCK);
        char byte;
        if (::read(parent_alive[0], &byte, 1) == 0) ::_exit(125);
        ::close(parent_alive[0]);
        int status = 125;
        try {
            status = body();
        } catch (...) {
            report_to_parent("the namespaced body threw");
        }
        ::_exit(status);
    }
    ::close(parent_alive[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace kavel::test
