// Version requests as the library reads them. The command decides nothing
// about what a request means or matches: it asks, and words the answer.
#pragma once

#include <optional>
#include <string>

namespace kavel::cli {

struct request_description {
    enum class form { version, latest, specifier };
    form kind = form::version;
    // As the library reads it: "3.12" for "py3.12.x", ">=3.10,<3.13".
    std::string text;
    bool exact = false;  // a release named in full ("3.12.6")
};

// Nothing when typed is not a request (the library's failure is then the
// last error).
std::optional<request_description> describe_request(const std::string &typed);

// The version name typed picks where the library looks (KAVEL_RESOLVE_*);
// nothing, with the library's failure as the last error, when none does.
std::optional<std::string> resolve_request(const std::string &typed, int where);

// Whether version satisfies request (false for a text that is no request).
bool request_matches(const std::string &request, const std::string &version);

}  // namespace kavel::cli
