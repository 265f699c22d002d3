// Ctrl-C (and SIGTERM) while `kavel install` runs.
//
// An interrupted download leaves nothing a later install trusts (the library
// renames the archive into place only when it is complete, and removes what
// an ended process left unfinished before its next download); the handler
// still removes the files this process was writing, so nothing is left
// behind, and exits at once.
// An unpacked entry, however, means the version directory exists, and a
// later install would count that half-filled directory as installed. The
// handler cannot remove a tree safely, so from that point it only records
// the signal; the command then removes the version directory at the next
// progress report or when the library returns, and exits.
#pragma once

#include <string>

namespace kavel::cli {

class install_interrupt {
   public:
    // version_dir: the directory the install creates. archive_path: the
    // archive it downloads; removed on an interrupted download only when
    // remove_archive is true (it did not exist before). root: the storage
    // root, beneath which the files this process is writing are removed.
    install_interrupt(const std::string &version_dir, const std::string &archive_path,
                      bool remove_archive, const std::string &root);
    ~install_interrupt();
    install_interrupt(const install_interrupt &) = delete;
    install_interrupt &operator=(const install_interrupt &) = delete;

    // The signal recorded while unpacking, or 0.
    static int pending_signal();
    // 128 + signal number: how a shell reports a command ended by it.
    static int exit_code(int signal_number) { return 128 + signal_number; }
};

}  // namespace kavel::cli
