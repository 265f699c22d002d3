// The kavel command.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>

#include "command_line.h"
#include "messages.h"

namespace {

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
    const std::string reason = std::strerror(cause);
    if (command.empty())
        std::fprintf(stderr, "kavel: cannot write the output: %s\n", reason.c_str());
    else
        kavel::cli::fail(command, "cannot write the output: " + reason);
    return status != 0 ? status : 1;
}

}  // namespace

int main(int argc, char **argv) {
    return checked_output(kavel::cli::run_command_line(argc, argv),
                          kavel::cli::named_command(argc, argv));
}
