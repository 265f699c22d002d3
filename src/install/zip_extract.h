// Unpacking a ZIP archive into a directory, one entry at a time.
#pragma once

#include <cstdint>

#include "core/progress.h"
#include "kavel.h"

namespace kavel {

struct zip_library;

// The most an archive may unpack to in all; an archive that goes beyond it is
// treated as a failed extraction.
inline constexpr std::uint64_t k_max_extracted_bytes = std::uint64_t{4} << 30;

enum class extract_result { ok, open_failed, entry_failed, cancelled };

// Unpacks every entry of the archive beneath dest_dir, which should exist.
// Names are made safe by sanitize_entry_name (skipped entries write and
// report nothing); nothing is written outside dest_dir, and an existing
// symbolic link inside it is never followed. Symbolic-link entries become
// regular files holding the target. Each file gets its entry's modification
// time, and mode 0755 when its path contains "python". After each entry
// handled, callback (may be null) receives user_data, i / n * 100 and 0.
//
// open_failed: "cannot load libzip: %s" (the loader's reason, also the
// cause) when libzip cannot be loaded, else "miniz failed to open zip
// archive: %s" (archive_path), in the last error; nothing written.
// entry_failed: "Failed to extract: %s" (the destination path, cut to 2047
// bytes when it does not fit, which fails the entry), with the system's
// reason as the cause where a call failed (category file system), else
// none (damaged data, or more than max_total_bytes: category archive); the
// entries before it stay unpacked. cancelled: a cancel was asked for
// between two entries; no message, and the entries before it stay.
extract_result extract_archive(const char *archive_path, const char *dest_dir,
                               ProgressCallback callback, void *user_data,
                               std::uint64_t max_total_bytes = k_max_extracted_bytes);

// The same, writing beneath unpack_dir (a staging directory, or dest_dir
// itself) the entries that paths and messages name beneath dest_dir, where
// the tree will stand, with a KAVEL_PHASE_UNPACK report per entry handled:
// done is its position in the archive (from 1), total the number of entries.
extract_result extract_archive_into(const char *archive_path, const char *dest_dir,
                                    const char *unpack_dir, const progress_reporter &progress,
                                    std::uint64_t max_total_bytes = k_max_extracted_bytes);

// The same through the given libzip (or the reason it cannot be had).
extract_result extract_archive_with(const zip_library &zip, const char *archive_path,
                                    const char *dest_dir, const char *unpack_dir,
                                    const progress_reporter &progress,
                                    std::uint64_t max_total_bytes);
extract_result extract_archive_with(const zip_library &zip, const char *archive_path,
                                    const char *dest_dir, const char *unpack_dir,
                                    ProgressCallback callback, void *user_data,
                                    std::uint64_t max_total_bytes);

}  // namespace kavel
