// Ctrl-C (and SIGTERM) while `kavel install` runs: the handler exits at once.
//
// Nothing an interrupted install leaves is trusted later: the library
// renames the archive into place only when it is complete (and removes what
// an ended process left unfinished before its next download), and unpacks
// outside the versions directory, moving the tree in only when it is whole
// (a later install removes what an interrupted one left there).
#pragma once

#include <string>

namespace kavel::cli {

class install_interrupt {
   public:
    // archive_path: the archive the install downloads; removed on an
    // interrupted download only when remove_archive is true (it did not
    // exist before). root: the storage root, beneath which the files this
    // process is writing are removed.
    install_interrupt(const std::string &archive_path, bool remove_archive,
                      const std::string &root);
    ~install_interrupt();
    install_interrupt(const install_interrupt &) = delete;
    install_interrupt &operator=(const install_interrupt &) = delete;

    // The download is over: the archive is kept from now on.
    static void download_finished();
    // An interrupted install first renames set_aside back onto original (a
    // version set aside while it is installed again); it stays where it is
    // when the new tree is already in place. forget_restore() ends that.
    static void restore_on_interrupt(const std::string &set_aside, const std::string &original);
    static void forget_restore();
    // 128 + signal number: how a shell reports a command ended by it.
    static int exit_code(int signal_number) { return 128 + signal_number; }
};

}  // namespace kavel::cli
