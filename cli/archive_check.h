// What kavel install says about the digest of the archive it downloaded.
#pragma once

namespace kavel::cli {

// After kavel_install: "Verified SHA-256 <first 12 hex digits>" or
// "Not verified: <reason>" on standard error when it downloaded an archive;
// nothing otherwise.
void report_archive_check();

}  // namespace kavel::cli
