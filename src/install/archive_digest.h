// The archive an installation unpacks: a kept one checked against the
// digest recorded beside it, or a download checked against the digest the
// site publishes, with the outcome kept for kavel_archive_verification.
#pragma once

#include <string>

#include "core/progress.h"
#include "core/sha256.h"
#include "install/archive_signature.h"

namespace kavel {

inline constexpr const char *k_require_digest_variable = "KAVEL_REQUIRE_DIGEST";
inline constexpr const char *k_digest_record_suffix = ".sha256";
// A digest record is one line of sha256sum's format; anything longer is not one.
inline constexpr std::size_t k_max_digest_record_bytes = 4096;
// What is kept beside an archive, each "<archive>" and a suffix, and goes
// with it: its Sigstore bundle and its digest record.
inline constexpr const char *k_archive_companion_suffixes[] = {k_bundle_suffix,
                                                               k_digest_record_suffix};

// KAVEL_REQUIRE_DIGEST is "1".
bool digest_required_by_environment() noexcept;

// Makes archive_path hold the archive of version:
// - a regular file there with no "<archive_path>.sha256" is used as it is,
//   unless require_digest: then the published digest is looked up, and the
//   archive is used (its record written) when it matches, downloaded again
//   when it does not, and refused, kept, when none can be had;
// - one with a record is used when it matches it; otherwise both files are
//   removed and the archive is downloaded once more (a record that is not a
//   regular file, a FIFO say, matches nothing and is never waited on);
// - a download is kept only after its SHA-256 matched the published one
//   (recorded beside it then), or when none is published and not
//   require_digest.
// Hashing a kept archive and looking up a digest report KAVEL_PHASE_VERIFY
// to progress. 0, or -1 with the last error set (or a cancel asked for) and
// no download left at archive_path.
int obtain_archive(const char *version, const char *archive_path, const progress_reporter &progress,
                   bool require_digest);

// Back to KAVEL_ARCHIVE_NOT_DOWNLOADED, as each kavel_install begins.
void forget_archive_outcome() noexcept;

// "<64 lowercase hex>  <file name>\n", the line sha256sum writes.
std::string digest_record_line(const sha256_digest &digest, const std::string &file_name);

}  // namespace kavel
