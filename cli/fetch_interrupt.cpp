#include "fetch_interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <iterator>

#include "open_files.h"

namespace kavel::cli {
namespace {

// Texts live in fixed buffers so the handler reads no C++ object.
constexpr std::size_t k_handler_text_size = 4096;
char s_real_root[k_handler_text_size];
char s_message[k_handler_text_size];
int s_message_length = 0;

constexpr int k_signals[] = {SIGINT, SIGTERM};
struct sigaction s_previous[std::size(k_signals)];

// Only async-signal-safe calls.
void on_signal(int signal_number) {
    remove_files_being_written(s_real_root);
    ssize_t ignored = ::write(STDERR_FILENO, s_message, static_cast<std::size_t>(s_message_length));
    (void)ignored;
    // 128 + signal number: how a shell reports a command ended by it.
    ::_exit(128 + signal_number);
}

}  // namespace

fetch_interrupt::fetch_interrupt(std::string_view command, const std::string &root) {
    const std::string real_root = real_directory(root);
    // A root too long to keep whole is better left alone than cut.
    if (std::snprintf(s_real_root, sizeof s_real_root, "%s", real_root.c_str()) >=
        static_cast<int>(sizeof s_real_root))
        s_real_root[0] = '\0';
    s_message_length = std::snprintf(s_message, sizeof s_message, "\nkavel %.*s: interrupted\n",
                                     static_cast<int>(command.size()), command.data());
    if (s_message_length >= static_cast<int>(sizeof s_message))
        s_message_length = sizeof s_message - 1;

    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    for (int signal_number : k_signals) sigaddset(&action.sa_mask, signal_number);
    for (std::size_t i = 0; i < std::size(k_signals); ++i)
        ::sigaction(k_signals[i], &action, &s_previous[i]);
}

fetch_interrupt::~fetch_interrupt() {
    for (std::size_t i = 0; i < std::size(k_signals); ++i)
        ::sigaction(k_signals[i], &s_previous[i], nullptr);
}

}  // namespace kavel::cli
