// The data of one file entry of an open archive, read for writing to a file.
//
// A deflated or stored entry whose sizes are within a bound is read raw and
// whole, inflated by libdeflate into memory that the next entry reuses, and
// checked against its CRC-32 before its file is even created. That is
// quicker than libzip's read loop through zlib: libdeflate inflates and
// checks faster, and libzip's layers of small reads are gone. Larger
// entries, other methods, streams libdeflate refuses, and entries whose
// bytes do not fit what they declare are read through libzip, as they
// always were, and checked at their end.
#pragma once

#include <cstddef>
#include <cstdint>

#include "install/deflate_api.h"
#include "install/zip_api.h"

namespace kavel {

// Entries declaring more (uncompressed or compressed) are streamed, so the
// buffers never grow past it whatever an archive declares. Every entry of a
// real embeddable package is far smaller.
inline constexpr std::uint64_t k_in_memory_entry_max = std::uint64_t{32} << 20;

enum class entry_open_result {
    failed,     // the entry cannot be read, or its data is damaged
    in_memory,  // read whole and checked
    streamed,   // opened through libzip; checked once read to its end
};

class entry_reader {
   public:
    // Reads entries of archive (which outlives the reader) through zip, and
    // through deflate when it is not null.
    entry_reader(const zip_api &zip, const deflate_api *deflate, zip_t *archive,
                 std::uint64_t in_memory_max = k_in_memory_entry_max);

    // Prepares the data of the entry at index, whose stat (from
    // zip_stat_index) it takes the method, sizes and CRC from. On failed
    // nothing can be written for it: data read whole that does not match
    // its CRC, or an entry libzip cannot open.
    entry_open_result open(zip_uint64_t index, const zip_stat_t &stat);

    // Writes the data of the entry opened last to fd, counting each byte
    // against budget (reduced by what is written). False when the data would
    // exceed the budget, a streamed entry turns out damaged (the bytes before
    // stay written), or writing fails.
    bool write_to(int fd, std::uint64_t &budget);

   private:
    // checked: the data is in memory and matches the CRC. damaged: a whole
    // stream or stored entry whose bytes do not match the CRC. not_here: the
    // bytes could not be had or judged in memory (no memory, a failed read,
    // a stream libdeflate refuses or that holds more than the entry
    // declares), so libzip reads the entry and judges it as it always has.
    enum class memory_read_result { checked, damaged, not_here };
    bool fits_in_memory(const zip_stat_t &stat) const noexcept;
    memory_read_result read_into_memory(zip_uint64_t index, const zip_stat_t &stat);
    bool read_raw(zip_uint64_t index, char *into, std::size_t size);
    bool write_streamed(int fd, std::uint64_t &budget);

    // Memory kept from one entry to the next, mapped in whole huge pages
    // where the system offers them: on a virtual machine, faulting 10 MiB in
    // page by page took 6 ms, a quarter of the package's inflate, and with
    // plain heap buffers the package unpacked 10 to 20 % slower (the
    // figures are in bench/README.md).
    class reused_buffer {
       public:
        reused_buffer() = default;
        reused_buffer(const reused_buffer &) = delete;
        reused_buffer &operator=(const reused_buffer &) = delete;
        ~reused_buffer() { release(); }
        // At least size bytes, nullptr when they cannot be had; what an
        // earlier call returned may be gone.
        char *at_least(std::size_t size) noexcept;
        char *get() const noexcept { return bytes_; }

       private:
        void release() noexcept;
        char *bytes_ = nullptr;
        std::size_t capacity_ = 0;
    };

    const zip_api &zip_;
    const deflate_api *deflate_;
    zip_t *archive_;
    std::uint64_t in_memory_max_;
    deflate_decompressor decompressor_;
    reused_buffer compressed_;
    reused_buffer data_;
    std::size_t data_size_ = 0;
    zip_entry stream_;
};

}  // namespace kavel
