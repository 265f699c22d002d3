#include "command_line/command_end.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <string>

#include "command_line/command_line.h"
#include "terminal/terminal_text.h"

namespace kavel::cli {
namespace {

// "kavel <command>: <text>" on standard error, without allocating: it is
// also how running out of memory is said.
void say_failure(std::string_view command, const char *text) {
    std::fflush(stdout);
    if (command.empty())
        std::fprintf(stderr, "kavel: %s\n", text);
    else
        std::fprintf(stderr, "kavel %.*s: %s\n", static_cast<int>(command.size()), command.data(),
                     text);
}

// No exception ends the command unannounced: it is said in the command's
// voice, and the command fails with status 1. The destructors on the way
// out still run, so the library is cleaned up.
int run_guarded(int argc, char **argv, std::string_view command) {
    try {
        return run_command_line(argc, argv);
    } catch (const std::bad_alloc &) {
        say_failure(command, "out of memory");
    } catch (const std::exception &error) {
        try {
            say_failure(command, ("internal error: " + terminal_text(error.what())).c_str());
        } catch (...) {
            say_failure(command, "internal error");
        }
    } catch (...) {
        say_failure(command, "internal error");
    }
    return 1;
}

// What the command printed must have reached standard output: a full disk
// or a closed pipe that went unnoticed would pass a cut result for a whole
// one. The parser writes help through std::cout, the commands through
// stdout; both end in the one stream, flushed here.
int checked_output(int status, std::string_view command) {
    // Where the stream failed before and the last flush has nothing left to
    // say, the reason is the failed write's errno, as nothing that fails
    // comes after the output.
    const int earlier = errno;
    errno = 0;
    std::cout.flush();
    const bool flushed = std::fflush(stdout) == 0;
    if (flushed && !std::ferror(stdout) && !std::cout.bad()) return status;
    const int cause = errno != 0 ? errno : earlier != 0 ? earlier : EIO;
    say_failure(command, (std::string("cannot write the output: ") + std::strerror(cause)).c_str());
    return status != 0 ? status : 1;
}

}  // namespace

int run_to_the_end(int argc, char **argv) {
    const std::string_view command = named_command(argc, argv);
    return checked_output(run_guarded(argc, argv, command), command);
}

}  // namespace kavel::cli
