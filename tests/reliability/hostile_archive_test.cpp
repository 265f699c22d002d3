// Archives made to attack the unpacker, installed through kavel_install from
// the downloads directory: whatever they hold, nothing lands outside the
// version directory, no link is ever made, the archive stays as it was, and
// a failure says what failed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "install/zip_extract.h"
#include "kavel.h"
#include "support/closed_port.h"
#include "support/env_guard.h"
#include "support/fault_fixture.h"
#include "support/fault_zip.h"
#include "support/file_tree.h"
#include "support/http_server.h"
#include "support/message_format.h"
#include "support/storage_paths.h"
#include "support/temp_dir.h"

namespace {

using kavel::test::deflated_entry;
using kavel::test::format;
using kavel::test::raw_entry;
using kavel::test::raw_zip;
using kavel::test::read_file;
using kavel::test::snapshot;
using kavel::test::stored_entry;
using kavel::test::symlink_entry;
using kavel::test::tree_snapshot;
using kavel::test::write_file;
namespace fs = std::filesystem;

constexpr const char *k_outside_text = "the user's own file";

class hostile_archive : public ::testing::Test {
   protected:
    void SetUp() override {
        kavel::test::make_dirs(outside_dir);
        write_file(outside_file, k_outside_text);
        kavel_init(root.c_str());
        kavel::test::use_closed_port_mirror(environment);
    }
    void TearDown() override { kavel_cleanup(); }

    kavel::test::env_guard environment;

    // Installs the archive, checks what must hold for every archive, and
    // returns the version directory's tree without what site imports add.
    // A failed install leaves no version directory, and nothing staged.
    tree_snapshot install(const std::string &zip, int expected_result,
                          const std::string &expected_error = "") {
        write_file(archive, zip);
        EXPECT_EQ(kavel_install("3.12.6", nullptr, nullptr), expected_result) << kavel_last_error();
        if (expected_result != 0) {
            EXPECT_EQ(std::string(kavel_last_error()), expected_error);
        }

        tree_snapshot everything = snapshot(base.path());
        tree_snapshot inside;
        for (auto it = everything.begin(); it != everything.end();) {
            if (it->first.starts_with("root/versions/3.12.6/")) {
                inside[it->first.substr(std::string("root/versions/3.12.6/").size())] = it->second;
                it = everything.erase(it);
            } else {
                ++it;
            }
        }
        tree_snapshot expected_everything = {
            {"outside", "dir"},
            {"outside.txt", k_outside_text},
            {"root", "dir"},
            {"root/downloads", "dir"},
            {"root/downloads/python-3.12.6-embed-amd64.zip", zip},
            {"root/staging", "dir"},  // empty, and kept for the next install
            {"root/versions", "dir"},
        };
        if (expected_result == 0) expected_everything["root/versions/3.12.6"] = "dir";
        EXPECT_EQ(everything, expected_everything);
        for (const auto &[path, what] : inside) {
            EXPECT_NE(what.rfind("link -> ", 0), 0u) << path;
            struct stat status {};
            EXPECT_EQ(::lstat((version_dir + "/" + path).c_str(), &status), 0) << path;
            EXPECT_EQ(status.st_mode & 07000, 0u) << path;
        }
        inside.erase("Scripts");
        inside.erase("python312._pth");
        fs::remove_all(version_dir);
        fs::remove(archive);
        return inside;
    }

    std::string failed_at(const std::string &entry) const {
        return format("Failed to extract: %s/%s", version_dir.c_str(), entry.c_str());
    }

    const kavel::test::temp_dir base;
    const std::string root = base / "root";
    const std::string version_dir = kavel::test::version_dir(root, "3.12.6");
    const std::string archive = kavel::test::archive_path(root, "3.12.6");
    const std::string outside_dir = base / "outside";
    const std::string outside_file = base / "outside.txt";
};

TEST_F(hostile_archive, climbing_and_absolute_names_stay_inside) {
    const std::vector<raw_entry> entries = {
        stored_entry("../../../../evil1.txt", "1"),
        stored_entry("..\\..\\evil2.txt", "2"),
        stored_entry("Lib/../../../evil3.txt", "skipped"),
        stored_entry("Lib/..\\..\\evil4.txt", "skipped"),
        stored_entry("Lib/..", "skipped"),
        stored_entry("/etc/evil5", "5"),
        stored_entry("\\\\server\\share\\evil6", "6"),
        stored_entry("C:\\evil7.txt", "7"),
        stored_entry("//evil8", "8"),
        stored_entry(".../evil9", "9"),
    };
    const tree_snapshot expected = {
        {"evil1.txt", "1"},
        {"evil2.txt", "2"},
        {"etc", "dir"},
        {"etc/evil5", "5"},
        {"server", "dir"},
        {"server/share", "dir"},
        {"server/share/evil6", "6"},
        {"C:", "dir"},
        {"C:/evil7.txt", "7"},
        {"evil8", "8"},
        {"evil9", "9"},
    };
    EXPECT_EQ(install(raw_zip(entries), 0), expected);
}

// The reader reads a NUL in a name as another byte, so the ".." after it
// still shows and the entry is skipped.
TEST_F(hostile_archive, names_with_nul_or_control_bytes_stay_inside) {
    using namespace std::string_literals;
    const std::string control =
        "\x01\x02"
        "ctl\x1b[31m.txt";
    const std::vector<raw_entry> entries = {
        stored_entry("python.exe\0/../../../../evil"s, "skipped"),
        stored_entry("\0../../../../evil"s, "skipped"),
        stored_entry("nul\0name.txt"s, "nul"),
        stored_entry(control, "control"),
        stored_entry("line\nbreak\r.txt", "line"),
        stored_entry("\x7f\xff\xfe", "bytes"),
    };
    const tree_snapshot inside = install(raw_zip(entries), 0);
    ASSERT_EQ(inside.size(), 4u);
    EXPECT_EQ(inside.at(control), "control");
    EXPECT_EQ(inside.at("line\nbreak\r.txt"), "line");
    EXPECT_EQ(inside.at("\x7f\xff\xfe"), "bytes");
    const auto nul = std::find_if(inside.begin(), inside.end(), [](const auto &item) {
        return item.first.size() == 12 && item.first.starts_with("nul") &&
               item.first.ends_with("name.txt");
    });
    ASSERT_NE(nul, inside.end());
    EXPECT_EQ(nul->second, "nul");
}

// A link entry becomes a plain file holding its target, so the entry after
// it finds a file where the link would have led outside.
TEST_F(hostile_archive, a_symlink_entry_never_carries_a_later_file_outside) {
    struct link_case {
        const char *what;
        std::vector<raw_entry> entries;
        int result;
        const char *failing_entry;
        tree_snapshot inside;
    };
    const link_case k_cases[] = {
        {"a file written through a link to a directory outside",
         {symlink_entry("Lib", outside_dir), stored_entry("Lib/evil.py", "evil")},
         -1,
         "Lib/evil.py",
         {}},
        {"a file written over a link to a file outside",
         {symlink_entry("python.exe", outside_file), stored_entry("python.exe", "MZ")},
         0,
         nullptr,
         {{"python.exe", "MZ"}}},
        {"a relative link climbing out",
         {symlink_entry("up", "../../../outside"), stored_entry("up/evil.py", "evil")},
         -1,
         "up/evil.py",
         {}},
    };
    for (const auto &c : k_cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(install(raw_zip(c.entries), c.result,
                          c.failing_entry ? failed_at(c.failing_entry) : ""),
                  c.inside);
    }
}

TEST_F(hostile_archive, duplicate_entries_leave_the_last_or_fail_on_a_clash) {
    EXPECT_EQ(
        install(raw_zip({stored_entry("a.txt", "first"), stored_entry("a.txt", "second")}), 0),
        (tree_snapshot{{"a.txt", "second"}}));
    EXPECT_EQ(install(raw_zip({stored_entry("d/", ""), stored_entry("d", "file over a directory")}),
                      -1, failed_at("d")),
              tree_snapshot{});
    EXPECT_EQ(install(raw_zip({stored_entry("f", "file"), stored_entry("f/g", "below a file")}), -1,
                      failed_at("f/g")),
              tree_snapshot{});
}

// The sizes in the headers are not believed: what is written is what the
// entry's data holds, checked against its CRC, and counted against the
// total bound.
TEST_F(hostile_archive, sizes_that_lie_fail_clearly_or_yield_the_true_data) {
    const std::string zeros(16 << 20, '\0');
    raw_entry huge_claim = stored_entry("huge.bin", "ten bytes!");
    huge_claim.size = 0x7fffffff;
    raw_entry small_claim = deflated_entry("small.bin", zeros);
    small_claim.size = 10;
    raw_entry short_data = stored_entry("short.bin", "ten bytes!");
    short_data.size = 1000;
    raw_entry bad_crc = stored_entry("crc.bin", "ten bytes!");
    bad_crc.crc ^= 1;
    struct lie_case {
        const char *what;
        raw_entry entry;
        int result;
        std::string content;  // of the entry's file on success
    };
    const lie_case k_cases[] = {
        {"a stored entry claiming 2 GiB", huge_claim, -1, ""},
        {"a stored entry claiming more than it holds", short_data, -1, ""},
        {"a wrong CRC", bad_crc, -1, ""},
        {"16 MiB of zeros claiming 10 bytes", small_claim, 0, zeros},
    };
    for (const auto &c : k_cases) {
        SCOPED_TRACE(c.what);
        const tree_snapshot inside =
            install(raw_zip({stored_entry("first.txt", "kept"), c.entry}), c.result,
                    c.result == 0 ? "" : failed_at(c.entry.name));
        if (c.result == 0) {
            EXPECT_EQ(inside, (tree_snapshot{{"first.txt", "kept"}, {c.entry.name, c.content}}));
        } else {
            EXPECT_EQ(inside, tree_snapshot{});  // not even the entry before it
        }
    }
}

// A bomb: every central record points at one small compressed stream of
// zeros, so the archive unpacks to far more than it holds. The unpacker
// stops at its bound (4 GiB for kavel_install; here a small one) with an
// extraction failure, having written no more than the bound.
TEST(zip_bomb, stops_at_the_bound_before_filling_the_disk) {
    constexpr std::size_t k_stream = 8u << 20;
    constexpr std::uint64_t k_bound = 5 * k_stream + k_stream / 2;
    const raw_entry zeros = deflated_entry("zeros", std::string(k_stream, '\0'));
    const kavel::test::temp_dir dir;
    const std::string dest = dir / "dest";
    kavel::test::make_dirs(dest);
    struct bomb_case {
        const char *what;
        std::vector<raw_entry> entries;
        std::vector<kavel::test::central_record> central;
    };
    std::vector<raw_entry> separate(64, zeros);
    std::vector<kavel::test::central_record> shared;
    for (std::size_t i = 0; i < separate.size(); ++i) {
        separate[i].name = "z" + std::to_string(i);
        shared.push_back({0, separate[i].name});
    }
    const bomb_case k_cases[] = {
        {"64 entries of 8 MiB each", separate, {}},
        {"64 records sharing one stream", {zeros}, shared},
    };
    for (const auto &c : k_cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dest);
        kavel::test::make_dirs(dest);
        write_file(dir / "bomb.zip", raw_zip(c.entries, c.central));
        EXPECT_LT(fs::file_size(dir / "bomb.zip"), 2u << 20);
        EXPECT_EQ(kavel::extract_archive((dir / "bomb.zip").c_str(), dest.c_str(), nullptr, nullptr,
                                         k_bound),
                  kavel::extract_result::entry_failed);
        EXPECT_EQ(std::string(kavel_last_error()).rfind("Failed to extract: " + dest + "/", 0), 0u)
            << kavel_last_error();
        std::uintmax_t written = 0;
        for (const auto &entry : fs::recursive_directory_iterator(dest))
            if (entry.is_regular_file()) written += entry.file_size();
        EXPECT_LE(written, k_bound);
        EXPECT_GE(written, 5 * k_stream);  // everything within the bound was unpacked
    }
    EXPECT_EQ(kavel::k_max_extracted_bytes, std::uint64_t{4} << 30);
}

}  // namespace
