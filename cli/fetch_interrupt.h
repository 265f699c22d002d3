// Ctrl-C (and SIGTERM) while a command waits on the library for the release
// list: the files the interrupted download was writing are removed, the
// command says "interrupted" and exits at once, leaving nothing in the
// storage root.
#pragma once

#include <string>
#include <string_view>

namespace kavel::cli {

class fetch_interrupt {
   public:
    // command: the name in "kavel <command>: interrupted".
    fetch_interrupt(std::string_view command, const std::string &root);
    ~fetch_interrupt();
    fetch_interrupt(const fetch_interrupt &) = delete;
    fetch_interrupt &operator=(const fetch_interrupt &) = delete;
};

}  // namespace kavel::cli
