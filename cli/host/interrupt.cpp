#include "host/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <csignal>

#include "kavel.h"

namespace kavel::cli {
namespace {

constexpr int k_stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

volatile std::sig_atomic_t s_signal = 0;

// Async-signal-safe calls only: kavel_cancel, write, _exit.
void on_stop_signal(int signal_number) {
    if (s_signal != 0) {
        constexpr char k_again[] = "\nkavel: interrupted again, stopping at once\n";
        ssize_t ignored = ::write(STDERR_FILENO, k_again, sizeof k_again - 1);
        (void)ignored;
        ::_exit(128 + signal_number);
    }
    s_signal = signal_number;
    kavel_cancel();
}

}  // namespace

void arm_interrupts() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    for (int signal_number : k_stop_signals) sigaddset(&action.sa_mask, signal_number);
    // Calls the library makes go on where they were; the cancel ends them.
    action.sa_flags = SA_RESTART;
    for (int signal_number : k_stop_signals) {
        // A hang-up ignored when the command started (nohup) stays ignored;
        // Ctrl-C and SIGTERM stop it even where a shell started it in the
        // background with them ignored.
        struct sigaction previous {};
        if (signal_number == SIGHUP && ::sigaction(SIGHUP, nullptr, &previous) == 0 &&
            previous.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signal_number, &action, nullptr);
    }
    std::signal(SIGPIPE, SIG_IGN);
}

int interrupting_signal() {
    return s_signal;
}

int interrupted_exit_status() {
    return 128 + s_signal;
}

}  // namespace kavel::cli
