// What kavel install says the library established about the archive
// (kavel_archive_verification): its signer, or its digest, or why it is not
// verified.
#pragma once

namespace kavel::cli {

// "Signed by <signer>, SHA-256 <digest>", "Verified SHA-256 <digest>" (the
// first 12 hexadecimal digits, all of them with --verbose) or "Not
// verified: <reason>" on standard error; nothing when the install used no
// archive it checked. Callable once the install's unpacking has begun.
void report_archive_verification();

}  // namespace kavel::cli
