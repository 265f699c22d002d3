#include "install/entry_reader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kavel {
namespace {

// Large reads keep the system calls few on streamed entries.
constexpr std::size_t k_copy_buffer_size = 256 * 1024;
// Buffers are mapped in whole pages, and from a transparent huge page (its
// size on x86-64) on, in whole huge pages.
constexpr std::size_t k_page_size = 4096;
constexpr std::size_t k_huge_page_size = std::size_t{2} << 20;

// From this size on, a file's blocks are reserved in one call before it is
// written: ext4 then skips reserving them block by block during the write,
// about 1 ms on the package's 22 MB. Below it the extra call costs more than
// it saves.
constexpr std::size_t k_preallocate_from = std::size_t{1} << 20;

constexpr zip_uint64_t k_stat_in_memory_needs = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE |
                                                ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC |
                                                ZIP_STAT_ENCRYPTION_METHOD;

bool write_all(int fd, const char *data, std::size_t size) noexcept {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

char *entry_reader::reused_buffer::at_least(std::size_t size) noexcept {
    if (bytes_ && size <= capacity_) return bytes_;
    // Doubling keeps an archive of growing small entries from mapping anew
    // for each; from one huge page on, the size is taken as it comes.
    const std::size_t wanted =
        std::max({size, std::min(2 * capacity_, k_huge_page_size), std::size_t{1}});
    const bool huge = wanted >= k_huge_page_size;
    const std::size_t step = huge ? k_huge_page_size : k_page_size;
    const std::size_t capacity = (wanted + step - 1) / step * step;
    release();
    void *bytes =
        ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (bytes == MAP_FAILED) return nullptr;
    if (huge) ::madvise(bytes, capacity, MADV_HUGEPAGE);  // a hint; without it, small pages
    bytes_ = static_cast<char *>(bytes);
    capacity_ = capacity;
    return bytes_;
}

void entry_reader::reused_buffer::release() noexcept {
    if (bytes_) ::munmap(bytes_, capacity_);
    bytes_ = nullptr;
    capacity_ = 0;
}

entry_reader::entry_reader(const zip_api &zip, const deflate_api *deflate, zip_t *archive,
                           std::uint64_t in_memory_max)
    : zip_(zip),
      deflate_(deflate),
      archive_(archive),
      in_memory_max_(in_memory_max),
      decompressor_(deflate ? deflate->alloc_decompressor() : nullptr,
                    deflate_decompressor_release{deflate}),
      stream_(nullptr, {&zip}) {}

bool entry_reader::fits_in_memory(const zip_stat_t &stat) const noexcept {
    // An encrypted entry's raw bytes are ciphertext: libzip decides on it.
    if (!decompressor_ || (stat.valid & k_stat_in_memory_needs) != k_stat_in_memory_needs ||
        stat.encryption_method != ZIP_EM_NONE || stat.size > in_memory_max_ ||
        stat.comp_size > in_memory_max_)
        return false;
    // A stored entry whose two sizes differ is damaged: libzip judges it.
    return stat.comp_method == ZIP_CM_DEFLATE ||
           (stat.comp_method == ZIP_CM_STORE && stat.comp_size == stat.size);
}

entry_open_result entry_reader::open(zip_uint64_t index, const zip_stat_t &stat) {
    stream_.reset();
    data_size_ = 0;
    if (fits_in_memory(stat)) {
        switch (read_into_memory(index, stat)) {
            case memory_read_result::checked:
                return entry_open_result::in_memory;
            case memory_read_result::damaged:
                return entry_open_result::failed;
            case memory_read_result::not_here:
                break;
        }
    }
    stream_.reset(zip_.fopen_index(archive_, index, 0));
    return stream_ ? entry_open_result::streamed : entry_open_result::failed;
}

bool entry_reader::read_raw(zip_uint64_t index, char *into, std::size_t size) {
    const zip_entry raw{zip_.fopen_index(archive_, index, ZIP_FL_COMPRESSED), {&zip_}};
    if (!raw) return false;
    for (std::size_t have = 0; have < size;) {
        const zip_int64_t got = zip_.fread(raw.get(), into + have, size - have);
        if (got <= 0) return false;
        have += static_cast<std::size_t>(got);
    }
    return true;
}

entry_reader::memory_read_result entry_reader::read_into_memory(zip_uint64_t index,
                                                                const zip_stat_t &stat) {
    const auto raw_size = static_cast<std::size_t>(stat.comp_size);
    const auto declared_size = static_cast<std::size_t>(stat.size);
    const bool stored = stat.comp_method == ZIP_CM_STORE;
    char *const data = data_.at_least(declared_size);
    char *const raw = stored ? data : compressed_.at_least(raw_size);
    if (!data || !raw || !read_raw(index, raw, raw_size)) return memory_read_result::not_here;

    std::size_t size = raw_size;
    if (!stored) {
        // Room for the declared size only, so that a stream holding more
        // stops at once rather than filling memory.
        // Only a complete stream is judged here. zlib, behind libzip, stops
        // where the bytes end and lets the CRC decide, so it takes streams
        // libdeflate refuses (an empty one, one whose last block is never
        // marked) and may pass them: those, and streams holding more than
        // the declared size, go to libzip.
        if (deflate_->deflate_decompress(decompressor_.get(), raw, raw_size, data, declared_size,
                                         &size) != LIBDEFLATE_SUCCESS)
            return memory_read_result::not_here;
    }
    if (deflate_->crc32(0, data, size) != stat.crc) return memory_read_result::damaged;
    data_size_ = size;
    return memory_read_result::checked;
}

bool entry_reader::write_to(int fd, std::uint64_t &budget) {
    if (stream_) return write_streamed(fd, budget);
    if (data_size_ > budget) return false;
    budget -= data_size_;
    // A file system without the call writes as usual.
    if (data_size_ >= k_preallocate_from) ::fallocate(fd, 0, 0, static_cast<off_t>(data_size_));
    return write_all(fd, data_.get(), data_size_);
}

bool entry_reader::write_streamed(int fd, std::uint64_t &budget) {
    char *const buffer = data_.at_least(k_copy_buffer_size);
    if (!buffer) return false;
    for (;;) {
        // libzip checks the CRC once the data is used up, so only a read
        // that returns 0 proves the entry intact.
        const zip_int64_t got = zip_.fread(stream_.get(), buffer, k_copy_buffer_size);
        if (got < 0) return false;
        if (got == 0) break;
        const auto size = static_cast<std::uint64_t>(got);
        if (size > budget) return false;
        budget -= size;
        if (!write_all(fd, buffer, static_cast<std::size_t>(size))) return false;
    }
    return zip_.fclose(stream_.release()) == 0;
}

}  // namespace kavel
