/*
 * Asks the library for the verification result and prints at most one note about it. What detail
 * points to depends on that result: a digest, a signer followed by a digest, or a reason. Digests
 * are cut to 12 digits unless verbosity is verbose, so it must be set beforehand.
 */
#include "commands/archive_report.h"

#include <algorithm>
#include <string_view>

#include "host/session.h"
#include "kavel.h"
#include "terminal/output.h"

namespace kavel::cli {
namespace {

// Enough of the digest to compare by eye with the one the site shows.
constexpr int k_shown_hex_digits = 12;

}  // namespace

void report_archive_verification() {
    const char *detail = nullptr;
    switch (kavel_archive_verification(&detail)) {
        case KAVEL_ARCHIVE_VERIFIED:
            // All of it with --verbose.
            if (current_verbosity() == verbosity::verbose)
                note("Verified SHA-256 %s\n", detail);
            else
                note("Verified SHA-256 %.*s\n", k_shown_hex_digits, detail);
            break;
        case KAVEL_ARCHIVE_SIGNED: {
            // "<e-mail> (<issuer>) <hex>": the signer, then the digest.
            const std::string_view text = detail;
            // Searched from the end, since a space also separates e-mail and issuer. Without any
            // space the whole text becomes the signer and the digest is empty.
            const std::size_t space = text.rfind(' ');
            const std::string_view signer = text.substr(0, space);
            const std::string_view digest =
                space == std::string_view::npos ? "" : text.substr(space + 1);
            // Capped at the digest's own length, because a string_view need not end in a null that
            // would stop the printing.
            const int shown = current_verbosity() == verbosity::verbose
                                  ? static_cast<int>(digest.size())
                                  : std::min(k_shown_hex_digits, static_cast<int>(digest.size()));
            note("Signed by %.*s, SHA-256 %.*s\n", static_cast<int>(signer.size()), signer.data(),
                 shown, digest.data());
            break;
        }
        case KAVEL_ARCHIVE_NOT_VERIFIED:
            note("Not verified: %s\n", detail);
            break;
        // Other results, such as no archive checked, print nothing.
        default:
            break;
    }
}

}  // namespace kavel::cli
