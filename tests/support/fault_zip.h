// ZIP archives written byte by byte, for the hostile archives that libzip
// refuses to write: names holding NUL or control bytes, sizes that lie, and
// central directories whose records share one local entry (a bomb that
// unpacks one compressed stream many times).
//
//   const auto zeros = kavel::test::deflated_entry("z", std::string(8 << 20, '\0'));
//   std::vector<kavel::test::central_record> records;
//   for (int i = 0; i < 64; ++i) records.push_back({0, "z" + std::to_string(i)});
//   kavel::test::write_file(path, kavel::test::raw_zip({zeros}, records));
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kavel::test {

inline constexpr std::uint16_t k_zip_stored = 0;
inline constexpr std::uint16_t k_zip_deflated = 8;

struct raw_entry {
    std::string name;  // stored as these bytes
    std::string data;  // as it lies in the archive: compressed for deflated entries
    std::uint16_t method = k_zip_stored;
    std::uint32_t crc = 0;
    std::uint32_t size = 0;  // the uncompressed size both headers claim
    std::uint32_t external_attributes = 0;
};

// A stored entry with its true CRC and size.
raw_entry stored_entry(std::string name, const std::string &content);
// A deflated entry with its true CRC and size, compressed by libzip.
raw_entry deflated_entry(std::string name, const std::string &content);
// A stored entry that unpacks as a symbolic link on Unix.
raw_entry symlink_entry(std::string name, const std::string &target);

// One record of the central directory: the entry it points at, by index,
// and the name it gives (the entry's own when empty).
struct central_record {
    std::size_t entry;
    std::string name;
};

// The archive's bytes: every entry's local header and data in order, then a
// central directory of the given records; several records may point at one
// local entry. Without records, every entry is recorded once, in order.
std::string raw_zip(const std::vector<raw_entry> &entries,
                    const std::vector<central_record> &central = {});

std::uint32_t crc32_of(const std::string &bytes);

}  // namespace kavel::test
