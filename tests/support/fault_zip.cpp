/*
 * Assembles ZIP archives in a string, field by field, without checking that they make sense. The
 * *_entry functions prepare raw_entry values with true checksums and sizes, which a test may then
 * falsify; raw_zip() writes them out as local headers and data, followed by the central directory
 * and the end record. Only deflated_entry() needs a real archive: it has one written to a
 * temporary directory and cuts the compressed stream out of it.
 */
#include "support/fault_zip.h"

#include <sys/stat.h>

#include <stdexcept>

#include "support/file_tree.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace kavel::test {
namespace {

constexpr std::uint32_t k_local_signature = 0x04034b50;
constexpr std::uint32_t k_central_signature = 0x02014b50;
constexpr std::uint32_t k_end_signature = 0x06054b50;
constexpr std::uint16_t k_version_needed = 20;
// The high byte names Unix as the maker, which tells readers to take the upper half of the
// external attributes as a file mode.
constexpr std::uint16_t k_made_by_unix = (3 << 8) | 20;
constexpr std::uint16_t k_dos_time = 0x6000;  // 12:00:00
constexpr std::uint16_t k_dos_date = 0x5927;  // 2024-09-07
constexpr std::size_t k_end_record_size = 22;

// Low byte first, as ZIP stores its numbers. Higher bits are dropped: 0x12345 is written as 45 23.
void put16(std::string &out, std::uint32_t value) {
    out += static_cast<char>(value & 0xff);
    out += static_cast<char>((value >> 8) & 0xff);
}
void put32(std::string &out, std::uint32_t value) {
    put16(out, value & 0xffff);
    put16(out, value >> 16);
}
// The casts to unsigned bytes keep values from 0x80 up from being sign-extended, and at() throws
// when an offset lies outside the archive.
std::uint32_t get16(const std::string &in, std::size_t at) {
    return static_cast<std::uint8_t>(in.at(at)) | static_cast<std::uint8_t>(in.at(at + 1)) << 8;
}
std::uint32_t get32(const std::string &in, std::size_t at) {
    return get16(in, at) | get16(in, at + 2) << 16;
}

// The fields both headers share, from "version needed" to the name length.
void put_common(std::string &out, const raw_entry &e, std::size_t name_size) {
    put16(out, k_version_needed);
    put16(out, 0);  // flags
    put16(out, e.method);
    put16(out, k_dos_time);
    put16(out, k_dos_date);
    put32(out, e.crc);
    // The compressed size is the real length of data, so readers can find the next record; the
    // uncompressed size is whatever the entry claims.
    put32(out, static_cast<std::uint32_t>(e.data.size()));
    put32(out, e.size);
    // Passed in, not taken from the entry, because a central record may give another name than the
    // local header.
    put16(out, static_cast<std::uint32_t>(name_size));
    put16(out, 0);  // extra field length
}

}  // namespace

// Table-driven CRC-32 as ZIP uses it, lowest bit first. The table is built on the first call and
// shared by later ones; empty input gives 0.
std::uint32_t crc32_of(const std::string &bytes) {
    static const auto table = [] {
        std::vector<std::uint32_t> t(256);
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xffffffffu;
    for (const char byte : bytes)
        crc = table[(crc ^ static_cast<std::uint8_t>(byte)) & 0xff] ^ (crc >> 8);
    return crc ^ 0xffffffffu;
}

raw_entry stored_entry(std::string name, const std::string &content) {
    return {std::move(name),
            content,
            k_zip_stored,
            crc32_of(content),
            static_cast<std::uint32_t>(content.size()),
            0};
}

raw_entry symlink_entry(std::string name, const std::string &target) {
    raw_entry entry = stored_entry(std::move(name), target);
    // Unix keeps the mode in the upper 16 bits: S_IFLNK | 0777 is 0xa1ff, stored as 0xa1ff0000.
    // The link's target is the entry's content.
    entry.external_attributes = static_cast<std::uint32_t>(S_IFLNK | 0777) << 16;
    return entry;
}

raw_entry deflated_entry(std::string name, const std::string &content) {
    const temp_dir dir;
    const std::string path = dir / "one.zip";
    zip_builder().file("x", content, zip_method::deflated).write(path);
    const std::string zip = read_file(path);
    // The central directory has the sizes even where the local header defers
    // them to a data descriptor.
    const std::size_t end = zip.size() - k_end_record_size;
    // The end record is looked for in the last 22 bytes, which holds only for an archive without a
    // trailing comment.
    if (get32(zip, end) != k_end_signature) throw std::runtime_error("no end record");
    const std::size_t central = get32(zip, end + 16);
    if (get32(zip, central) != k_central_signature) throw std::runtime_error("no central record");
    raw_entry entry;
    entry.name = std::move(name);
    entry.method = static_cast<std::uint16_t>(get16(zip, central + 10));
    entry.crc = get32(zip, central + 16);
    const std::size_t compressed = get32(zip, central + 20);
    entry.size = get32(zip, central + 24);
    const std::size_t local = get32(zip, central + 42);
    // The local header has 30 fixed bytes, then a name and an extra field whose lengths stand at
    // 26 and 28. They are read from the local header because the central record's extra field can
    // differ in length. For a header at 0 with the name "x" and no extra field, the data starts at
    // 31.
    const std::size_t data = local + 30 + get16(zip, local + 26) + get16(zip, local + 28);
    entry.data = zip.substr(data, compressed);
    return entry;
}

std::string raw_zip(const std::vector<raw_entry> &entries,
                    const std::vector<central_record> &central) {
    std::string out;
    std::vector<std::uint32_t> offsets;
    for (const raw_entry &e : entries) {
        // Taken before the header is written, so offsets[i] is where the local header of
        // entries[i] begins.
        offsets.push_back(static_cast<std::uint32_t>(out.size()));
        put32(out, k_local_signature);
        put_common(out, e, e.name.size());
        out += e.name;
        out += e.data;
    }
    std::vector<central_record> listed = central;
    if (listed.empty())
        for (std::size_t i = 0; i < entries.size(); ++i) listed.push_back({i, {}});
    const auto directory_start = static_cast<std::uint32_t>(out.size());
    for (const auto &[i, given_name] : listed) {
        // An index beyond the entries throws here, before offsets[i] is read unchecked below.
        const raw_entry &e = entries.at(i);
        const std::string &name = given_name.empty() ? e.name : given_name;
        put32(out, k_central_signature);
        put16(out, k_made_by_unix);
        put_common(out, e, name.size());
        put16(out, 0);  // comment length
        put16(out, 0);  // disk number
        put16(out, 0);  // internal attributes
        put32(out, e.external_attributes);
        // Records with the same index get the same offset, which is how many names come to share
        // one stream.
        put32(out, offsets[i]);
        out += name;
    }
    const auto directory_size = static_cast<std::uint32_t>(out.size()) - directory_start;
    put32(out, k_end_signature);
    put16(out, 0);
    put16(out, 0);
    // Counts the records, not the local entries: one entry listed 64 times gives 64. It is written
    // twice, for this disk and for the whole archive.
    put16(out, static_cast<std::uint32_t>(listed.size()));
    put16(out, static_cast<std::uint32_t>(listed.size()));
    put32(out, directory_size);
    put32(out, directory_start);
    put16(out, 0);
    return out;
}

}  // namespace kavel::test
