#include "messages.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "kavel.h"
#include "terminal_text.h"

namespace kavel::cli {
namespace {

struct rewording {
    std::string_view library;  // the message, or its start when it ends in ": "
    std::string_view user;
};

// Library messages whose words are the library's own; the rest of such a
// message (a path, libcurl's reason) follows the new start unchanged.
constexpr rewording k_rewordings[] = {
    {"Version parameter cannot be empty", "no version named (a lone 'v' or blanks name none)"},
    {"Version cannot be empty", "no version named (a lone 'v' or blanks name none)"},
    {"target_dir cannot be empty", "DIR cannot be empty"},
    {"curl failed: ", "download failed: "},
    {"curl_easy_init failed", "download failed: the transfer could not be set up"},
    {"HTTP response code: ", "download failed: the server answered with HTTP status "},
    {"fopen failed for ", "cannot write "},
    {"miniz failed to open zip archive: ", "cannot open the archive "},
};

verbosity s_verbosity = verbosity::normal;

void print_to_stderr(const char *format, va_list args) {
    std::fflush(stdout);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    if (length < 0) {
        va_end(again);
        return;
    }
    std::vector<char> text(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    std::string_view body(text.data(), static_cast<std::size_t>(length));
    const bool line_feed = body.ends_with('\n');
    if (line_feed) body.remove_suffix(1);
    std::fprintf(stderr, "%s%s", terminal_text(body).c_str(), line_feed ? "\n" : "");
}

}  // namespace

void set_verbosity(verbosity level) {
    s_verbosity = level;
}

verbosity current_verbosity() {
    return s_verbosity;
}

void note(const char *format, ...) {
    if (s_verbosity == verbosity::quiet) return;
    va_list args;
    va_start(args, format);
    print_to_stderr(format, args);
    va_end(args);
}

void warn(const char *format, ...) {
    va_list args;
    va_start(args, format);
    print_to_stderr(format, args);
    va_end(args);
}

void detail(const char *format, ...) {
    if (s_verbosity != verbosity::verbose) return;
    va_list args;
    va_start(args, format);
    print_to_stderr(format, args);
    va_end(args);
}

int fail(std::string_view command, std::string_view message) {
    std::fflush(stdout);
    std::fprintf(stderr, "kavel %.*s: %s\n", static_cast<int>(command.size()), command.data(),
                 terminal_text(message).c_str());
    return 1;
}

int fail_with_last_error(std::string_view command) {
    return fail(command, user_message(kavel_last_error()));
}

std::string user_message(std::string_view library_message) {
    for (const rewording &r : k_rewordings) {
        if (!r.library.ends_with(' ')) {
            if (library_message == r.library) return std::string(r.user);
        } else if (library_message.starts_with(r.library)) {
            return std::string(r.user) + std::string(library_message.substr(r.library.size()));
        }
    }
    return std::string(library_message);
}

bool is_plain_version(std::string_view name) {
    if (name.empty() || name.front() == '.' || name.back() == '.') return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (c == '.' ? name[i - 1] == '.' : !std::isdigit(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

}  // namespace kavel::cli
