/*
 * Cleans up when a signal stops an install, then ends the process from inside the handler. The
 * constructor fills static buffers before it installs the handlers, and the destructor puts the
 * earlier handlers back. In between, the static methods switch parts of the clean-up on and off
 * through flags that the handler reads.
 */
#include "interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "open_files.h"

namespace kavel::cli {
namespace {

// Paths live in fixed buffers so the handler reads no C++ object.
constexpr std::size_t k_handler_path_size = 4096;
char s_archive_path[k_handler_path_size];
volatile std::sig_atomic_t s_remove_archive = 0;
char s_real_root[k_handler_path_size];
char s_set_aside[k_handler_path_size];
char s_original[k_handler_path_size];
volatile std::sig_atomic_t s_restore = 0;

constexpr int k_signals[] = {SIGINT, SIGTERM};
// In the order of k_signals, by whose index the destructor restores them.
struct sigaction s_previous[sizeof k_signals / sizeof k_signals[0]];

// Counts the length itself, so that write is the only call made from the handler.
void write_stderr(const char *text) {
    std::size_t length = 0;
    while (text[length] != '\0') ++length;
    ssize_t ignored = ::write(STDERR_FILENO, text, length);
    (void)ignored;
}

// Only async-signal-safe calls: unlink, the removal of open files (see
// open_files.h), rename, write, _exit.
void on_signal(int signal_number) {
    if (s_remove_archive) ::unlink(s_archive_path);
    remove_files_being_written(s_real_root);
    if (s_restore) ::rename(s_set_aside, s_original);
    // _exit runs no destructors or atexit handlers, which would not be safe in a signal handler.
    // Ctrl-C (2) ends with 130, SIGTERM (15) with 143.
    write_stderr("\nkavel install: interrupted\n");
    ::_exit(install_interrupt::exit_code(signal_number));
}

bool copy_path(char (&out)[k_handler_path_size], const std::string &path) {
    // snprintf returns the length the whole path needs: 4095 characters fit beside the closing
    // null, 4096 do not and give false.
    return std::snprintf(out, sizeof out, "%s", path.c_str()) < static_cast<int>(sizeof out);
}

}  // namespace

install_interrupt::install_interrupt(const std::string &archive_path, bool remove_archive,
                                     const std::string &root) {
    // A root that does not fit becomes empty, since a cut path could name another directory.
    if (!copy_path(s_real_root, real_directory(root))) s_real_root[0] = '\0';
    // A path too long to keep whole is better left alone than cut.
    s_remove_archive = remove_archive && copy_path(s_archive_path, archive_path);

    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    // Each signal blocks the other while the handler runs, so the clean-up is not entered twice.
    for (int signal_number : k_signals) sigaddset(&action.sa_mask, signal_number);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(k_signals); ++i)
        ::sigaction(k_signals[i], &action, &s_previous[i]);
}

install_interrupt::~install_interrupt() {
    for (std::size_t i = 0; i < std::size(k_signals); ++i)
        ::sigaction(k_signals[i], &s_previous[i], nullptr);
}

void install_interrupt::download_finished() {
    s_remove_archive = 0;
}

void install_interrupt::restore_on_interrupt(const std::string &set_aside,
                                             const std::string &original) {
    // The flag is set after both copies, and stays 0 if either path was cut: a rename needs both
    // names whole.
    s_restore = copy_path(s_set_aside, set_aside) && copy_path(s_original, original);
}

void install_interrupt::forget_restore() {
    s_restore = 0;
}

}  // namespace kavel::cli
