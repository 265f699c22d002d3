/*
 * Checks how archive entries are read, either decompressed whole in memory or streamed through
 * libzip, and what becomes of damaged ones. The fixture's read_all opens an archive, takes its
 * entries through one entry_reader with open and then write_to, and returns for each how it was
 * read, whether the write succeeded and what landed in the file. Tests vary the size bound, the
 * budget shared by the entries and the presence of libdeflate. Later tests go through
 * extract_archive, and look at when libdeflate is loaded and which libraries are refused.
 */
#include "install/entry_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "install/deflate_api.h"
#include "install/zip_api.h"
#include "install/zip_extract.h"
#include "kavel.h"
#include "support/fault_zip.h"
#include "support/file_tree.h"
#include "support/message_format.h"
#include "support/noisy_bytes.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace {

using kavel::entry_open_result;
using kavel::entry_reader;
using kavel::test::deflated_entry;
using kavel::test::exists;
using kavel::test::format;
using kavel::test::make_dirs;
using kavel::test::noisy_bytes;
using kavel::test::raw_entry;
using kavel::test::raw_zip;
using kavel::test::read_file;
using kavel::test::stored_entry;
using kavel::test::temp_dir;
using kavel::test::write_file;
using kavel::test::zip_builder;
using kavel::test::zip_method;

constexpr std::uint64_t k_small_bound = 4096;
// All bits set, the largest 64-bit value, so tests that use it cannot run out of budget.
constexpr std::uint64_t k_no_budget_limit = ~std::uint64_t{0};

// Text that deflate compresses with its own Huffman tables.
std::string source_text(std::size_t size) {
    std::string text;
    // The numbers repeat with periods 97 and 13, so the text varies yet is the same for a given
    // size; a test can call this again to get the expected bytes.
    for (int line = 0; text.size() < size; ++line)
        text += "    value_" + std::to_string(line % 97) + " = compute(index, " +
                std::to_string(line * 7 % 13) + ")\n";
    text.resize(size);
    return text;
}

// A raw deflate stream whose first block has the reserved type 3.
raw_entry bad_stream_entry(std::string name, const std::string &content) {
    raw_entry entry = deflated_entry(std::move(name), content);
    // Deflate packs from the low bit: bit 0 marks the final block and bits 1 and 2 hold its type.
    // Setting both with 0x06 gives type 3 and leaves bit 0 alone.
    entry.data[0] = static_cast<char>(entry.data[0] | 0x06);
    return entry;
}

struct entry_outcome {
    entry_open_result how = entry_open_result::failed;
    bool written = false;
    std::string data;
};

// Reads entry index of the archive at path through one entry_reader, as the
// unpacker does, and writes what it gives into a file.
class reader_test : public ::testing::Test {
   protected:
    // budget is a local copy, handed to write_to for entry after entry, so that the entries of one
    // archive draw on the same amount.
    std::vector<entry_outcome> read_all(
        const kavel::deflate_api *deflate = kavel::deflate_api_get(),
        std::uint64_t bound = kavel::k_in_memory_entry_max,
        std::uint64_t budget = k_no_budget_limit) {
        const kavel::zip_api *zip = kavel::zip_api_get();
        // EXPECT, because gtest's ASSERT macros return without a value and so do not compile in a
        // function that returns a vector.
        EXPECT_NE(zip, nullptr);
        int error = 0;
        const kavel::zip_archive archive{zip->open(path.c_str(), ZIP_RDONLY, &error), {zip}};
        EXPECT_TRUE(archive) << "libzip error " << error;
        std::vector<entry_outcome> outcomes;
        if (!archive) return outcomes;
        // The reader uses the archive, so it is declared after it and destroyed first.
        entry_reader reader(*zip, deflate, archive.get(), bound);
        for (zip_int64_t i = 0; i < zip->get_num_entries(archive.get(), 0); ++i) {
            zip_stat_t stat;
            zip->stat_init(&stat);
            EXPECT_EQ(zip->stat_index(archive.get(), static_cast<zip_uint64_t>(i), 0, &stat), 0);
            entry_outcome outcome;
            outcome.how = reader.open(static_cast<zip_uint64_t>(i), stat);
            if (outcome.how != entry_open_result::failed) {
                const std::string out = dir / "out";
                // O_TRUNC matters: the entries share this file, and a short one would otherwise
                // keep the tail of a longer one.
                const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                EXPECT_GE(fd, 0);
                outcome.written = reader.write_to(fd, budget);
                EXPECT_EQ(::close(fd), 0);
                outcome.data = read_file(out);
            }
            outcomes.push_back(std::move(outcome));
        }
        return outcomes;
    }

    // Declared before path, whose initialiser uses it.
    temp_dir dir;
    const std::string path = dir / "archive.zip";
};

const char *name_of(entry_open_result how) {
    switch (how) {
        case entry_open_result::failed:
            return "failed";
        case entry_open_result::in_memory:
            return "in_memory";
        case entry_open_result::streamed:
            return "streamed";
    }
    return "?";
}

TEST_F(reader_test, reads_small_deflated_and_stored_entries_in_memory_and_streams_the_rest) {
    struct way_case {
        const char *what;
        std::string content;
        zip_method method;
        entry_open_result how;
    };
    // Both sizes count against the bound: 4096 noisy bytes do not shrink, and the deflate framing
    // takes them past it, while 4097 equal letters compress to little but are over when unpacked.
    // Either way the entry is streamed, as is one whose method is neither deflated nor stored.
    const way_case k_cases[] = {
        {"deflated, at the bound", std::string(k_small_bound, 'a'), zip_method::deflated,
         entry_open_result::in_memory},
        {"deflated, one byte over", std::string(k_small_bound + 1, 'a'), zip_method::deflated,
         entry_open_result::streamed},
        {"deflated, compressed size over", noisy_bytes(k_small_bound), zip_method::deflated,
         entry_open_result::streamed},
        {"deflated, empty", "", zip_method::deflated, entry_open_result::in_memory},
        {"stored, at the bound", noisy_bytes(k_small_bound), zip_method::stored,
         entry_open_result::in_memory},
        {"stored, one byte over", noisy_bytes(k_small_bound + 1), zip_method::stored,
         entry_open_result::streamed},
        {"stored, empty", "", zip_method::stored, entry_open_result::in_memory},
        {"stored, one byte", "x", zip_method::stored, entry_open_result::in_memory},
        {"stored, two bytes", "xy", zip_method::stored, entry_open_result::in_memory},
        {"another method", source_text(1000), zip_method::bzip2, entry_open_result::streamed},
    };
    for (const auto &c : k_cases) {
        SCOPED_TRACE(c.what);
        zip_builder().file("entry", c.content, c.method).write(path);
        const auto outcomes = read_all(kavel::deflate_api_get(), k_small_bound);
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_STREQ(name_of(outcomes[0].how), name_of(c.how));
        EXPECT_TRUE(outcomes[0].written);
        EXPECT_EQ(outcomes[0].data, c.content);
    }
}

TEST_F(reader_test, streams_every_entry_without_libdeflate) {
    zip_builder()
        .file("a", source_text(5000), zip_method::deflated)
        .file("b", "stored", zip_method::stored)
        .write(path);
    // Without libdeflate even the stored entry is streamed, though it needs no decompression.
    const auto outcomes = read_all(nullptr);
    ASSERT_EQ(outcomes.size(), 2u);
    for (const auto &outcome : outcomes) {
        EXPECT_STREQ(name_of(outcome.how), "streamed");
        EXPECT_TRUE(outcome.written);
    }
    EXPECT_EQ(outcomes[0].data, source_text(5000));
    EXPECT_EQ(outcomes[1].data, "stored");
}

// One reader through entries that grow past a huge page, shrink and grow
// again: each gets exactly its own bytes, never what a larger one left.
TEST_F(reader_test, reuses_its_memory_from_entry_to_entry) {
    // 3 << 20 and 5 << 20 are 3 and 5 MiB, past a 2 MiB huge page. Even positions are stored and
    // odd ones deflated, so 7 stored bytes come right after 5 MiB of deflated content, and 300000
    // deflated ones after those.
    const std::vector<std::string> contents = {
        source_text(10),         noisy_bytes(3 << 20, 1), source_text(100),
        noisy_bytes(5 << 20, 2), std::string(7, 'x'),     source_text(300000),
    };
    zip_builder builder;
    for (std::size_t i = 0; i < contents.size(); ++i)
        builder.file("e" + std::to_string(i), contents[i],
                     i % 2 ? zip_method::deflated : zip_method::stored);
    builder.write(path);
    const auto outcomes = read_all();
    ASSERT_EQ(outcomes.size(), contents.size());
    for (std::size_t i = 0; i < contents.size(); ++i) {
        SCOPED_TRACE(i);
        // Holds only while k_in_memory_entry_max is at least the compressed and the unpacked size
        // of the 5 MiB entry.
        EXPECT_STREQ(name_of(outcomes[i].how), "in_memory");
        EXPECT_TRUE(outcomes[i].written);
        EXPECT_EQ(outcomes[i].data.size(), contents[i].size());
        // A plain comparison, since EXPECT_EQ would print megabytes on a mismatch.
        EXPECT_TRUE(outcomes[i].data == contents[i]);
    }
}

// The declared size is not believed, as libzip never believed it: the data
// is what the stream holds, checked against the CRC. A streamed entry is
// checked at its end, where a fault fails the write.
TEST_F(reader_test, writes_what_the_stream_holds_and_checks_a_streamed_entry_at_its_end) {
    const std::string content = source_text(100000);
    raw_entry above = deflated_entry("above", content);
    // Twice what the stream holds. The write must give the 100000 real bytes, without padding.
    above.size = 200000;
    raw_entry below = deflated_entry("below", content);
    // Half of what the stream holds. The entry is streamed instead, and all 100000 bytes still
    // arrive.
    below.size = 50000;
    // Four times the bound, 16384 bytes, so it is streamed: open does not report the wrong CRC,
    // and the damage shows in the result of write_to.
    raw_entry bad_crc = deflated_entry("big", source_text(k_small_bound * 4));
    bad_crc.crc ^= 1;
    raw_entry stored_short = stored_entry("stored", "ten bytes!");
    // Within the bound of 4096, but a stored entry's two sizes should agree, and 1000 against 10
    // do not, so it is left to libzip.
    stored_short.size = 1000;
    struct read_case {
        const char *what;
        raw_entry entry;
        std::uint64_t bound;
        entry_open_result how;
        bool written;  // and then exactly content
    };
    const read_case k_cases[] = {
        {"declaring more than the stream holds", above, kavel::k_in_memory_entry_max,
         entry_open_result::in_memory, true},
        {"declaring less than the stream holds", below, kavel::k_in_memory_entry_max,
         entry_open_result::streamed, true},
        {"over the bound, with a wrong CRC", bad_crc, k_small_bound, entry_open_result::streamed,
         false},
        {"stored, declaring more than it holds", stored_short, k_small_bound,
         entry_open_result::streamed, false},
        {"within the bound, a stream libdeflate refuses",
         bad_stream_entry("bad", source_text(1000)), k_small_bound, entry_open_result::streamed,
         false},
    };
    for (const auto &c : k_cases) {
        SCOPED_TRACE(c.what);
        write_file(path, raw_zip({c.entry}));
        const auto outcomes = read_all(kavel::deflate_api_get(), c.bound);
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_STREQ(name_of(outcomes[0].how), name_of(c.how));
        EXPECT_EQ(outcomes[0].written, c.written);
        // A failed write may have put some bytes in the file already, so the content is compared
        // only after success.
        if (c.written) {
            EXPECT_EQ(outcomes[0].data, content);
        }
    }
}

TEST_F(reader_test, counts_an_in_memory_entry_against_the_budget_before_writing) {
    zip_builder().file("a", std::string(1000, 'a')).file("b", std::string(1000, 'b')).write(path);
    struct budget_case {
        std::uint64_t budget;
        bool second_written;
    };
    // Two entries of 1000 bytes fit 2000 exactly. With 1999 the first leaves 999, and the second
    // is refused whole, its file staying empty rather than receiving 999 bytes.
    constexpr budget_case k_cases[] = {{2000, true}, {1999, false}};
    for (const auto &c : k_cases) {
        SCOPED_TRACE(c.budget);
        const auto outcomes =
            read_all(kavel::deflate_api_get(), kavel::k_in_memory_entry_max, c.budget);
        ASSERT_EQ(outcomes.size(), 2u);
        EXPECT_TRUE(outcomes[0].written);
        EXPECT_EQ(outcomes[1].written, c.second_written);
        EXPECT_EQ(outcomes[1].data, c.second_written ? std::string(1000, 'b') : "");
    }
}

TEST_F(reader_test, fails_an_in_memory_write_that_the_file_refuses) {
    zip_builder().file("a", source_text(1000)).write(path);
    const kavel::zip_api *zip = kavel::zip_api_get();
    int error = 0;
    const kavel::zip_archive archive{zip->open(path.c_str(), ZIP_RDONLY, &error), {zip}};
    ASSERT_TRUE(archive);
    entry_reader reader(*zip, kavel::deflate_api_get(), archive.get());
    zip_stat_t stat;
    ASSERT_EQ(zip->stat_index(archive.get(), 0, 0, &stat), 0);
    ASSERT_EQ(reader.open(0, stat), entry_open_result::in_memory);
    write_file(dir / "read-only", "");
    // The entry is already in memory and the budget is unlimited, so what is left to fail is the
    // write itself, to a descriptor opened for reading.
    const int fd = ::open((dir / "read-only").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::uint64_t budget = k_no_budget_limit;
    EXPECT_FALSE(reader.write_to(fd, budget));
    ::close(fd);
}

// Damage found in memory fails the unpack as any damaged entry does, before
// the entry's file is created. zlib, behind libzip, reads a stream up to
// where its bytes end and leaves the verdict to the CRC, so it takes some
// streams that libdeflate refuses: libzip judges those as it always has.
TEST(entry_reader_in_unpack, judges_damage_in_memory_and_leaves_refused_streams_to_libzip) {
    const std::string content = source_text(50000);
    raw_entry bad_crc = deflated_entry("Lib/crc.py", content);
    bad_crc.crc ^= 1;
    raw_entry stored_bad_crc = stored_entry("Lib/stored.py", content);
    stored_bad_crc.crc ^= 0x100;
    raw_entry stored_last_byte = stored_entry("Lib/last.py", content);
    stored_last_byte.data.back() ^= 1;
    raw_entry lie_and_bad_crc = deflated_entry("Lib/lie.py", content);
    // 60000 declared for 50000 bytes: the size alone would be accepted, as in the reader test
    // above, so the CRC is what fails the entry.
    lie_and_bad_crc.size = 60000;
    lie_and_bad_crc.crc ^= 1;
    raw_entry empty_stream = stored_entry("empty.txt", "");
    empty_stream.method = kavel::test::k_zip_deflated;  // no bytes at all: not even a final block
    raw_entry cut_short = deflated_entry("Lib/short.py", content);
    cut_short.data.resize(cut_short.data.size() / 2);
    // The last two share a result and a message; what differs is whether the entry's file may
    // exist afterwards.
    enum class outcome { unpacked_empty, failed_before_its_file, failed_by_libzip };
    struct unpack_case {
        const char *what;
        raw_entry entry;
        outcome expected;
    };
    const unpack_case k_cases[] = {
        {"a wrong CRC", bad_crc, outcome::failed_before_its_file},
        {"a stored entry with a wrong CRC", stored_bad_crc, outcome::failed_before_its_file},
        {"a stored entry whose last byte is damaged", stored_last_byte,
         outcome::failed_before_its_file},
        {"a declared size that lies, and a wrong CRC", lie_and_bad_crc,
         outcome::failed_before_its_file},
        {"an empty stream for an empty file", empty_stream, outcome::unpacked_empty},
        {"a bad block type", bad_stream_entry("Lib/bad.py", content), outcome::failed_by_libzip},
        {"a stream cut short", cut_short, outcome::failed_by_libzip},
    };
    for (const auto &c : k_cases) {
        SCOPED_TRACE(c.what);
        // New for each row, so a file found in dest comes from this row's unpack.
        const temp_dir dir;
        const std::string dest = dir / "dest";
        make_dirs(dest);
        // An intact entry ahead of the damaged one shows that what was unpacked before a failure
        // stays in place.
        write_file(dir / "a.zip", raw_zip({stored_entry("first.txt", "kept"), c.entry}));
        const auto result =
            kavel::extract_archive((dir / "a.zip").c_str(), dest.c_str(), nullptr, nullptr);
        EXPECT_EQ(read_file(dest + "/first.txt"), "kept");
        if (c.expected == outcome::unpacked_empty) {
            EXPECT_EQ(result, kavel::extract_result::ok) << kavel_last_error();
            EXPECT_EQ(read_file(dest + "/" + c.entry.name), "");
            continue;
        }
        EXPECT_EQ(result, kavel::extract_result::entry_failed);
        EXPECT_EQ(std::string(kavel_last_error()),
                  format("Failed to extract: %s/%s", dest.c_str(), c.entry.name.c_str()));
        // For failures left to libzip the file may have been created before the damage was met, so
        // its presence is not checked.
        if (c.expected == outcome::failed_before_its_file) {
            EXPECT_FALSE(exists(dest + "/" + c.entry.name));
        }
    }
}

// Linux lists the paths of mapped files in /proc/self/maps. The leading slash ties the match to
// the start of a path component, so "libdeflate" finds "/libdeflate.so.0" whatever follows the
// name.
bool library_is_mapped(const std::string &name) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("/" + name) != std::string::npos) return true;
    return false;
}

TEST(deflate_api, libdeflate_is_loaded_by_the_first_unpack_only) {
    if (library_is_mapped("libdeflate")) GTEST_SKIP() << "an earlier test in this process unpacked";
    const temp_dir dir;
    zip_builder().file("python.exe", source_text(1000)).write(dir / "a.zip");
    make_dirs(dir / "dest");
    // Checked after the archive is built, which shows that building it does not load the library.
    EXPECT_FALSE(library_is_mapped("libdeflate"));
    ASSERT_EQ(
        kavel::extract_archive((dir / "a.zip").c_str(), (dir / "dest").c_str(), nullptr, nullptr),
        kavel::extract_result::ok)
        << kavel_last_error();
    EXPECT_TRUE(library_is_mapped("libdeflate"));
    EXPECT_EQ(read_file(dir / "dest/python.exe"), source_text(1000));
}

TEST(deflate_api, load_refuses_a_library_without_the_functions) {
    EXPECT_FALSE(kavel::deflate_api_load("libkavel-no-such-library.so.0"));
    // This library does load, but lacks the libdeflate functions; the name before it cannot be
    // loaded at all.
    EXPECT_FALSE(kavel::deflate_api_load("libc.so.6"));
    const auto api = kavel::deflate_api_load(kavel::k_deflate_library);
    ASSERT_TRUE(api);
    EXPECT_EQ(api->crc32(0, "123456789", 9), 0xcbf43926u);  // the CRC-32 check value
}

}  // namespace
