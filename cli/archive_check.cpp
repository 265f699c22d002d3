#include "archive_check.h"

#include "kavel.h"
#include "session.h"

namespace kavel::cli {
namespace {

// Enough of the digest to compare by eye with the one the site shows.
constexpr int k_shown_hex_digits = 12;

}  // namespace

void report_archive_check() {
    const char *detail = nullptr;
    switch (kavel_archive_verification(&detail)) {
        case KAVEL_ARCHIVE_VERIFIED:
            // All of it with --verbose.
            if (current_verbosity() == verbosity::verbose)
                note("Verified SHA-256 %s\n", detail);
            else
                note("Verified SHA-256 %.*s\n", k_shown_hex_digits, detail);
            break;
        case KAVEL_ARCHIVE_NOT_VERIFIED:
            note("Not verified: %s\n", detail);
            break;
        default:
            break;
    }
}

}  // namespace kavel::cli
