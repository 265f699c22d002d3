#include "install/archive_digest.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "core/c_handles.h"
#include "core/download.h"
#include "core/export_guard.h"
#include "core/fs.h"
#include "core/python_site.h"
#include "core/replacement_file.h"
#include "core/state.h"
#include "install/published_digest.h"

namespace kavel {
namespace {

constexpr std::size_t k_hash_read_size = 1024 * 1024;

void record_outcome(int outcome, const std::string &detail) {
    s_archive_outcome = outcome;
    std::snprintf(s_archive_outcome_detail, sizeof s_archive_outcome_detail, "%s", detail.c_str());
}

bool digest_required() {
    const char *value = std::getenv(k_require_digest_variable);
    return value && std::strcmp(value, "1") == 0;
}

std::string file_name_of(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool lexists(const std::string &path) {
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0;
}

// The SHA-256 of a whole file; nullopt when it cannot be read.
std::optional<sha256_digest> file_digest(const char *path) {
    const file_handle file(std::fopen(path, "rb"));
    if (!file) return std::nullopt;
    const auto buffer = std::make_unique_for_overwrite<char[]>(k_hash_read_size);
    sha256_stream hash;
    std::size_t got;
    while ((got = std::fread(buffer.get(), 1, k_hash_read_size, file.get())) > 0)
        hash.update(buffer.get(), got);
    if (std::ferror(file.get())) return std::nullopt;
    return hash.finish();
}

// True when the record holds exactly the line of the archive's digest.
bool kept_archive_matches(const char *archive_path, const std::string &record_path) {
    const file_handle file(std::fopen(record_path.c_str(), "rb"));
    if (!file) return false;
    std::string record(k_max_digest_record_bytes + 1, '\0');
    record.resize(std::fread(record.data(), 1, record.size(), file.get()));
    if (record.size() > k_max_digest_record_bytes) return false;
    const auto digest = file_digest(archive_path);
    return digest && record == digest_record_line(*digest, file_name_of(archive_path));
}

void write_digest_record(const std::string &record_path, const std::string &line) {
    replacement_file record{record_path};
    if (!record.open()) return;
    if (std::fwrite(line.data(), 1, line.size(), record.stream()) != line.size()) return;
    record.commit();
}

int download_verified(const std::string &origin, const char *version, const char *archive_path,
                      const std::string &record_path, ProgressCallback callback, void *user_data) {
    char url[k_download_archive_url_size];
    format_archive_url_at(url, sizeof url, origin, version);
    int outcome = KAVEL_ARCHIVE_NOT_VERIFIED;
    std::string detail;
    const body_check check = [&](const sha256_digest &digest) {
        const published_digest published = look_up_published_digest(origin, version);
        const std::string got = sha256_hex(digest);
        if (published.sha256.empty()) {
            if (digest_required()) {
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
        write_digest_record(record_path, digest_record_line(digest, file_name_of(archive_path)));
        outcome = KAVEL_ARCHIVE_VERIFIED;
        detail = got;
        return true;
    };
    if (http_download_to_file(url, archive_path, callback, user_data, &check) != 0) return -1;
    record_outcome(outcome, detail);
    return 0;
}

}  // namespace

void forget_archive_outcome() noexcept {
    s_archive_outcome = KAVEL_ARCHIVE_NOT_DOWNLOADED;
    s_archive_outcome_detail[0] = '\0';
}

std::string digest_record_line(const sha256_digest &digest, const std::string &file_name) {
    return sha256_hex(digest) + "  " + file_name + "\n";
}

int obtain_archive(const char *version, const char *archive_path, ProgressCallback callback,
                   void *user_data) {
    forget_archive_outcome();
    const std::string record_path = std::string(archive_path) + k_digest_record_suffix;
    if (is_regular_file(archive_path)) {
        // Kept archives without a record (put there by hand, or by an
        // earlier version of the library) are trusted as before.
        if (!lexists(record_path) || kept_archive_matches(archive_path, record_path)) return 0;
        ::unlink(archive_path);
    }
    // A record with no archive beside it belongs to nothing.
    ::unlink(record_path.c_str());
    const auto origin = usable_python_site_origin();
    if (!origin) return -1;
    return download_verified(*origin, version, archive_path, record_path, callback, user_data);
}

}  // namespace kavel

extern "C" int kavel_archive_verification(const char **detail) noexcept {
    return kavel::guarded(KAVEL_ARCHIVE_NOT_DOWNLOADED, [&] {
        if (detail) *detail = kavel::s_archive_outcome_detail;
        return kavel::s_archive_outcome;
    });
}
