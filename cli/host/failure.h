// The library's failures in the command's words: chosen by the failure's
// category (kavel_last_error_category), with the system's reason
// (kavel_last_error_cause) where the message does not carry it, and never
// by matching the text of a message.
#pragma once

#include <string>
#include <string_view>

namespace kavel::cli {

// Prints "kavel <command>: " and failure_text() on standard error; returns 1.
int fail_with_last_error(std::string_view command);
// The same after a call given the version the user named (use, uninstall,
// enable-pip), whose only refused argument is a name that names nothing.
int fail_naming_version(std::string_view command);

// The library's last failure in the command's words, from its category:
// a transfer's reason or the server's status, else the message with the
// system's reason (the cause) after it.
std::string failure_text();
// A library message in the command's voice, which starts its sentences in
// lower case: "Version 3.12 is not installed" becomes "version 3.12 is not
// installed". A first word that is a name (Python, HTTP, SHA-256,
// KAVEL_PYTHON_MIRROR) keeps its capitals.
std::string in_voice(std::string_view message);
// The status of a failure of category KAVEL_ERROR_HTTP_STATUS, else 0.
long http_status();

}  // namespace kavel::cli
