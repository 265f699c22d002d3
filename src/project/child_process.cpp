#include "child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace kavel {
namespace {

class spawn_file_actions {
   public:
    spawn_file_actions() noexcept : ready_(posix_spawn_file_actions_init(&actions_) == 0) {}
    ~spawn_file_actions() {
        if (ready_) posix_spawn_file_actions_destroy(&actions_);
    }
    spawn_file_actions(const spawn_file_actions &) = delete;
    spawn_file_actions &operator=(const spawn_file_actions &) = delete;

    bool ready() const noexcept { return ready_; }
    posix_spawn_file_actions_t *get() noexcept { return &actions_; }

   private:
    posix_spawn_file_actions_t actions_;
    bool ready_;
};

}  // namespace

bool run_and_wait(const char *path, const char *const argv[]) noexcept {
    spawn_file_actions actions;
    if (!actions.ready() || posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO,
                                                             "/dev/null", O_WRONLY, 0) != 0)
        return false;
    pid_t child;
    // posix_spawn never modifies argv; the cast only meets its historical signature.
    if (posix_spawn(&child, path, actions.get(), nullptr, const_cast<char *const *>(argv),
                    environ) != 0)
        return false;
    int status = 0;
    while (::waitpid(child, &status, 0) == -1)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace kavel
