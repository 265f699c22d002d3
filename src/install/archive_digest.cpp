#include "install/archive_digest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "core/c_handles.h"
#include "core/download.h"
#include "core/export_guard.h"
#include "core/file_read.h"
#include "core/fs.h"
#include "core/python_site.h"
#include "core/replacement_file.h"
#include "core/state.h"
#include "install/archive_signature.h"
#include "install/published_digest.h"

namespace kavel {
namespace {

constexpr std::size_t k_hash_read_size = 1024 * 1024;

void record_outcome(int outcome, const std::string &detail) {
    s_archive_outcome = outcome;
    std::snprintf(s_archive_outcome_detail, sizeof s_archive_outcome_detail, "%s", detail.c_str());
}

bool lexists(const std::string &path) {
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0;
}

// The SHA-256 of a whole file, reported as KAVEL_PHASE_VERIFY bytes hashed;
// nullopt when it cannot be read, or a cancel stopped it.
std::optional<sha256_digest> file_digest(const char *path, const progress_reporter &progress) {
    const file_handle file(std::fopen(path, "rb"));
    if (!file) return std::nullopt;
    struct stat status;
    if (::fstat(fileno(file.get()), &status) != 0) return std::nullopt;
    const auto total = static_cast<std::uint64_t>(status.st_size);
    const auto buffer = std::make_unique_for_overwrite<char[]>(k_hash_read_size);
    sha256_stream hash;
    std::uint64_t done = 0;
    if (!progress.report(KAVEL_PHASE_VERIFY, done, total)) return std::nullopt;
    std::size_t got;
    while ((got = std::fread(buffer.get(), 1, k_hash_read_size, file.get())) > 0) {
        hash.update(buffer.get(), got);
        done += got;
        if (!progress.report(KAVEL_PHASE_VERIFY, done, std::max(done, total))) return std::nullopt;
    }
    if (std::ferror(file.get())) return std::nullopt;
    return hash.finish();
}

// The text of the digest record, at most one byte past its bound; nullopt
// when it is no regular file or cannot be read. Opened without blocking, so
// that a FIFO put there is refused at once instead of waited on.
std::optional<std::string> read_digest_record(const std::string &record_path) {
    const unique_fd fd{::open(record_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    struct stat status;
    if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    std::string record(k_max_digest_record_bytes + 1, '\0');
    std::size_t have = 0;
    while (have < record.size()) {
        const ssize_t got = ::read(fd.get(), record.data() + have, record.size() - have);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        have += static_cast<std::size_t>(got);
    }
    record.resize(have);
    return record;
}

// A file kept beside the archive: its digest record or its bundle.
void write_beside_archive(const std::string &path, const std::string &text) {
    replacement_file file{path};
    if (!file.open()) return;
    if (std::fwrite(text.data(), 1, text.size(), file.stream()) != text.size()) return;
    file.commit();
}

enum class kept_archive { usable, replace, refused };

// A kept archive with its bundle beside it: usable (and signed) when the
// bundle verifies again for it. Any other answer replaces both, leaving the
// last error as it was, but for a trust root that cannot be used, which
// fails the call.
kept_archive check_against_bundle(const char *version, const char *archive_path,
                                  const std::string &bundle_path,
                                  const progress_reporter &progress) {
    const file_read bundle = read_regular_file(bundle_path.c_str(), k_max_bundle_bytes + 1);
    if (bundle.status != file_read_status::read || bundle.text.size() > k_max_bundle_bytes)
        return kept_archive::replace;
    const auto digest = file_digest(archive_path, progress);
    if (cancel_requested()) return kept_archive::refused;
    if (!digest) return kept_archive::replace;
    saved_error before;
    save_error(before);
    const archive_signature signature =
        verify_archive_bundle(bundle.text, version, archive_path, *digest);
    if (signature.state == signature_state::signed_by) {
        record_outcome(KAVEL_ARCHIVE_SIGNED, signature.detail);
        return kept_archive::usable;
    }
    if (signature.state == signature_state::refused &&
        s_last_error_category == error_category::configuration)
        return kept_archive::refused;
    restore_error(before);
    return kept_archive::replace;
}

// A kept archive with its record beside it: usable when the record holds
// exactly the line of the archive's digest.
kept_archive check_against_record(const char *archive_path, const std::string &record_path,
                                  const progress_reporter &progress) {
    const auto record = read_digest_record(record_path);
    if (!record || record->size() > k_max_digest_record_bytes) return kept_archive::replace;
    const auto digest = file_digest(archive_path, progress);
    if (cancel_requested()) return kept_archive::refused;
    return digest && *record == digest_record_line(*digest, std::string(file_name(archive_path)))
               ? kept_archive::usable
               : kept_archive::replace;
}

// A kept archive without a record, where a digest is required: checked
// against the published one, and recorded on a match.
kept_archive check_against_published(const char *version, const char *archive_path,
                                     const std::string &record_path,
                                     const progress_reporter &progress) {
    const auto origin = usable_python_site_origin();
    if (!origin) return kept_archive::refused;
    if (!progress.report(KAVEL_PHASE_VERIFY, 0, 0)) return kept_archive::refused;
    const published_digest published = look_up_published_digest(*origin, version);
    if (cancel_requested()) return kept_archive::refused;
    if (published.sha256.empty()) {
        set_error(error_category::no_digest, "No published SHA-256 for %s: %s", archive_path,
                  published.reason.c_str());
        return kept_archive::refused;
    }
    const auto digest = file_digest(archive_path, progress);
    if (cancel_requested()) return kept_archive::refused;
    if (!digest || sha256_hex(*digest) != published.sha256) return kept_archive::replace;
    write_beside_archive(record_path,
                         digest_record_line(*digest, std::string(file_name(archive_path))));
    return kept_archive::usable;
}

int download_verified(const std::string &origin, const char *version, const char *archive_path,
                      const std::string &record_path, const progress_reporter &progress,
                      bool require_digest) {
    char url[k_download_archive_url_size];
    format_archive_url_at(url, sizeof url, origin, version);
    int outcome = KAVEL_ARCHIVE_NOT_VERIFIED;
    std::string detail;
    // A cancel returns false with no message of its own: the install says
    // it was cancelled.
    const body_check check = [&](const sha256_digest &digest) {
        // The body was hashed as it came; what remains is the bundle, and
        // without one the lookup.
        if (!progress.report(KAVEL_PHASE_VERIFY, 0, 0)) return false;
        // A bundle decides alone: once one is there, no digest can stand in
        // for it, and the API is not asked.
        const archive_signature signature =
            fetch_archive_signature(url, version, archive_path, digest);
        if (cancel_requested()) return false;
        if (signature.state == signature_state::refused) return false;
        if (signature.state == signature_state::signed_by) {
            // Kept before the archive is renamed into place, as a record is.
            write_beside_archive(archive_path + std::string(k_bundle_suffix), signature.bundle);
            outcome = KAVEL_ARCHIVE_SIGNED;
            detail = signature.detail;
            return true;
        }
        if (signature_required_by_environment()) {
            set_error(error_category::signature, "No Sigstore bundle for %s: %s", archive_path,
                      signature.detail.c_str());
            return false;
        }
        const published_digest published = look_up_published_digest(origin, version);
        if (cancel_requested()) return false;
        const std::string got = sha256_hex(digest);
        if (published.sha256.empty()) {
            if (require_digest) {
                set_error(error_category::no_digest, "No published SHA-256 for %s: %s",
                          archive_path, published.reason.c_str());
                return false;
            }
            detail = published.reason;
            return true;
        }
        if (published.sha256 != got) {
            set_error(error_category::digest_mismatch,
                      "SHA-256 mismatch for %s: expected %s, got %s", archive_path,
                      published.sha256.c_str(), got.c_str());
            return false;
        }
        // Recorded before the archive is renamed into place: a crash in
        // between leaves a record without an archive, which the next
        // download replaces, never an archive that escapes its check.
        write_beside_archive(record_path,
                             digest_record_line(digest, std::string(file_name(archive_path))));
        outcome = KAVEL_ARCHIVE_VERIFIED;
        detail = got;
        return true;
    };
    if (http_download_to_file(url, archive_path, progress, &check) != 0) return -1;
    record_outcome(outcome, detail);
    return 0;
}

}  // namespace

bool digest_required_by_environment() noexcept {
    const char *value = std::getenv(k_require_digest_variable);
    return value && std::strcmp(value, "1") == 0;
}

void forget_archive_outcome() noexcept {
    s_archive_outcome = KAVEL_ARCHIVE_NOT_DOWNLOADED;
    s_archive_outcome_detail[0] = '\0';
}

std::string digest_record_line(const sha256_digest &digest, const std::string &file_name) {
    return sha256_hex(digest) + "  " + file_name + "\n";
}

int obtain_archive(const char *version, const char *archive_path, const progress_reporter &progress,
                   bool require_digest) {
    forget_archive_outcome();
    const std::string record_path = std::string(archive_path) + k_digest_record_suffix;
    const std::string bundle_path = std::string(archive_path) + k_bundle_suffix;
    if (is_regular_file(archive_path)) {
        // A kept bundle decides, as it did for the download. Kept archives
        // with neither it nor a record (put there by hand, or by an earlier
        // version of the library) are trusted as before, unless a signature
        // or a digest is required.
        kept_archive kept = kept_archive::usable;
        if (lexists(bundle_path))
            kept = check_against_bundle(version, archive_path, bundle_path, progress);
        else if (signature_required_by_environment())
            kept = kept_archive::replace;
        else if (lexists(record_path))
            kept = check_against_record(archive_path, record_path, progress);
        else if (require_digest)
            kept = check_against_published(version, archive_path, record_path, progress);
        if (kept == kept_archive::usable) return 0;
        if (kept == kept_archive::refused) return -1;
        ::unlink(archive_path);
    }
    // A record or bundle with no archive beside it belongs to nothing.
    ::unlink(record_path.c_str());
    ::unlink(bundle_path.c_str());
    const auto origin = usable_python_site_origin();
    if (!origin) return -1;
    return download_verified(*origin, version, archive_path, record_path, progress, require_digest);
}

}  // namespace kavel

extern "C" int kavel_archive_verification(const char **detail) noexcept {
    return kavel::guarded(KAVEL_ARCHIVE_NOT_DOWNLOADED, [&] {
        if (detail) *detail = kavel::s_archive_outcome_detail;
        return kavel::s_archive_outcome;
    });
}
