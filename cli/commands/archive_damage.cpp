/*
 * Sorts a file into three conditions by reading its tail and searching it backwards for a ZIP end
 * record. Failures to open or read give unreadable with a reason; a missing or inconsistent record
 * gives damaged. Entries and their checksums are not examined, so looks_complete speaks for the
 * ending alone.
 */
#include "commands/archive_damage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kavel::cli {
namespace {

// The end-of-central-directory record: 22 bytes and a comment of at most
// 65535 bytes.
constexpr std::size_t k_end_record_size = 22;
constexpr std::size_t k_longest_comment = 65535;
constexpr unsigned char k_end_signature[] = {'P', 'K', 5, 6};
constexpr std::uint64_t k_zip64_mark = 0xffffffff;

struct unique_fd {
    int fd;
    ~unique_fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Starts at the last byte, the most significant: 0x10 0x02 gives 0x0210, or 528. count must not
// exceed 4, or high bytes are shifted out.
std::uint32_t little_endian(const unsigned char *bytes, int count) {
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

bool read_exactly(int fd, unsigned char *into, std::size_t length, off_t offset) {
    while (length > 0) {
        const ssize_t n = ::pread(fd, into, length, offset);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the file ended before length bytes were read, for instance because it shrank
        // after fstat.
        if (n <= 0) return false;
        into += n;
        length -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

}  // namespace

archive_condition archive_condition_of(const std::string &path) {
    const unique_fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return {archive_state::unreadable, std::strerror(errno)};
    struct stat status;
    if (::fstat(file.fd, &status) != 0) return {archive_state::unreadable, std::strerror(errno)};
    if (!S_ISREG(status.st_mode)) return {archive_state::unreadable, "not a regular file"};
    const auto size = static_cast<std::size_t>(status.st_size);
    if (size < k_end_record_size) return {archive_state::damaged, "too short to be a ZIP archive"};

    // At most 22 + 65535 = 65557 bytes; a smaller file is read whole.
    const std::size_t tail_size = std::min(size, k_end_record_size + k_longest_comment);
    std::vector<unsigned char> tail(tail_size);
    if (!read_exactly(file.fd, tail.data(), tail_size, static_cast<off_t>(size - tail_size)))
        return {archive_state::unreadable, std::strerror(errno != 0 ? errno : EIO)};
    // The last record whose comment reaches exactly to the end, and whose
    // directory lies before it.
    for (std::size_t at = tail_size - k_end_record_size + 1; at-- > 0;) {
        const unsigned char *record = tail.data() + at;
        if (std::memcmp(record, k_end_signature, sizeof k_end_signature) != 0) continue;
        const std::size_t comment = little_endian(record + 20, 2);
        // The signature can also occur by chance in data or in a comment. In a 30-byte tail
        // without a comment, only a record at 8 fits: 8 + 22 + 0 = 30.
        if (at + k_end_record_size + comment != tail_size) continue;
        const std::uint64_t directory_size = little_endian(record + 12, 4);
        const std::uint64_t directory_offset = little_endian(record + 16, 4);
        // Position in the file, not in the tail: with size 100000 and at 65535, 34443 + 65535 =
        // 99978.
        const std::uint64_t record_offset = size - tail_size + at;
        // ZIP64 keeps the real figures elsewhere.
        const bool zip64 = directory_size == k_zip64_mark || directory_offset == k_zip64_mark;
        // The 64-bit sum cannot wrap. A file that lost bytes from its front fails here, as its
        // directory would end past the record.
        if (zip64 || directory_offset + directory_size <= record_offset)
            return {archive_state::looks_complete, {}};
    }
    return {archive_state::damaged, "no ZIP directory at its end"};
}

}  // namespace kavel::cli
