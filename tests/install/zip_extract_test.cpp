/*
 * Tests how an archive is unpacked into a version directory. Each test builds a zip with
 * zip_builder, unpacks it, and checks the result code, the error text or the tree that came out,
 * in places by a full listing so that a stray file would show. The cases cover contents, times and
 * modes, names and links that lead outside the destination, damaged data, the limit on bytes
 * written, progress, cancelling and a libzip that does not load. A failed or cancelled run does
 * not clean up: entries written earlier stay, and the caller has to remove them.
 */
#include "install/zip_extract.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/progress.h"
#include "install/zip_api.h"
#include "kavel.h"
#include "support/file_tree.h"
#include "support/message_format.h"
#include "support/noisy_bytes.h"
#include "support/progress_log.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace {

using kavel::extract_archive;
using kavel::extract_result;
using kavel::test::exists;
using kavel::test::format;
using kavel::test::make_dirs;
using kavel::test::noisy_bytes;
using kavel::test::read_file;
using kavel::test::temp_dir;
using kavel::test::tree;
using kavel::test::write_file;
using kavel::test::zip_builder;
using kavel::test::zip_method;

using kavel::test::progress_log;

// lstat describes a link itself and not what it names, so S_ISREG or S_ISDIR on the result is
// false for a link. For a missing path the expectation fails and the mode returned is 0, as status
// starts zeroed.
mode_t mode_of(const std::string &path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode;
}

// dir has to be declared before archive and dest, because members are initialised in that order
// and both take their path from it. The destination lies three levels below dir, so a name
// climbing up to three levels still lands where a listing of dir shows it.
class extract_archive_test : public ::testing::Test {
   protected:
    void SetUp() override { make_dirs(dest); }

    extract_result extract(ProgressCallback callback = nullptr, void *user_data = nullptr) {
        return extract_archive(archive.c_str(), dest.c_str(), callback, user_data);
    }
    std::string error() const { return kavel_last_error(); }

    temp_dir dir;
    const std::string archive = dir / "archive.zip";
    const std::string dest = dir / "root/versions/3.12.6";
};

TEST_F(extract_archive_test, unpacks_a_package_shaped_like_the_real_one) {
    // The lengths are given because the texts contain NUL bytes, at which a std::string built from
    // a bare literal would end. python312.zip starts like a zip archive itself and must come out
    // as the same bytes, not unpacked.
    const std::string dll = noisy_bytes(1 << 20) + std::string("\0tail", 5);
    const std::string library = std::string("PK\x03\x04\0\0binary\0", 14) + noisy_bytes(300000);
    const std::string pth = "python312.zip\n.\n#import site\n";
    zip_builder()
        .file("python.exe", std::string("MZ\x90\0launcher", 12), zip_method::deflated)
        .file("python312.dll", dll, zip_method::deflated)
        .file("python312.zip", library, zip_method::stored)
        .file("python312._pth", pth)
        .file("LICENSE.txt", std::string(100000, 'L'))
        .directory("DLLs/")
        .file("DLLs/_ctypes.pyd", "pyd")
        .write(archive);

    ASSERT_EQ(extract(), extract_result::ok) << error();
    EXPECT_EQ(read_file(dest + "/python.exe"), std::string("MZ\x90\0launcher", 12));
    EXPECT_EQ(read_file(dest + "/python312.dll"), dll);
    EXPECT_EQ(read_file(dest + "/python312.zip"), library);
    EXPECT_EQ(read_file(dest + "/python312._pth"), pth);
    EXPECT_EQ(read_file(dest + "/LICENSE.txt"), std::string(100000, 'L'));
    EXPECT_TRUE(S_ISDIR(mode_of(dest + "/DLLs")));
    EXPECT_EQ(read_file(dest + "/DLLs/_ctypes.pyd"), "pyd");
}

TEST_F(extract_archive_test, gives_each_file_its_entry_modification_time) {
    constexpr std::time_t k_mtime = 1700000000;  // even: DOS time keeps two-second steps
    // Lib/os.py has no directory entry before it, so Lib has to be made on the way. Its time is
    // one DOS step later, so a time shared by both files would not pass.
    zip_builder()
        .file("python.exe", "x", zip_method::stored, k_mtime)
        .file("Lib/os.py", "y", zip_method::deflated, k_mtime + 2)
        .write(archive);
    ASSERT_EQ(extract(), extract_result::ok) << error();
    struct stat status {};
    ASSERT_EQ(::stat((dest + "/python.exe").c_str(), &status), 0);
    EXPECT_EQ(status.st_mtime, k_mtime);
    ASSERT_EQ(::stat((dest + "/Lib/os.py").c_str(), &status), 0);
    EXPECT_EQ(status.st_mtime, k_mtime + 2);
}

TEST_F(extract_archive_test, makes_files_whose_path_contains_python_executable) {
    zip_builder()
        .file("python.exe", "x")
        .file("Lib/python-helper.txt", "x")
        .file("readme.txt", "x")
        .write(archive);
    struct root_case {
        const char *root;
        bool readme_executable;
    };
    // The word python counts anywhere in the full destination path, not only in the entry's name.
    // So readme.txt gets no execute bit under plain but gets one under pythonic.
    constexpr root_case k_roots[] = {{"plain", false}, {"pythonic", true}};
    for (const auto &c : k_roots) {
        SCOPED_TRACE(c.root);
        const std::string root = dir / c.root;
        if (!c.readme_executable && root.find("python") != std::string::npos)
            GTEST_SKIP() << "the temporary directory's own path contains \"python\"";
        make_dirs(root);
        ASSERT_EQ(extract_archive(archive.c_str(), root.c_str(), nullptr, nullptr),
                  extract_result::ok)
            << error();
        EXPECT_EQ(mode_of(root + "/python.exe") & 07777, 0755u);
        EXPECT_EQ(mode_of(root + "/Lib/python-helper.txt") & 07777, 0755u);
        EXPECT_EQ((mode_of(root + "/readme.txt") & 0111) != 0, c.readme_executable);
    }
}

TEST_F(extract_archive_test, keeps_hostile_names_inside_the_destination) {
    zip_builder()
        .file("..\\..\\evil.txt", "backslashes")
        .file("../evil2.txt", "dots")
        .file("/abs", "absolute")
        .file("Lib/../../evil3.txt", "skipped")
        .file("Lib/..", "skipped")
        .directory("../../../escape/")
        .file("Lib\\site-packages\\x.pth", "pth")
        .write(archive);
    ASSERT_EQ(extract(), extract_result::ok) << error();
    EXPECT_EQ(read_file(dest + "/evil.txt"), "backslashes");
    EXPECT_EQ(read_file(dest + "/evil2.txt"), "dots");
    EXPECT_EQ(read_file(dest + "/abs"), "absolute");
    EXPECT_EQ(read_file(dest + "/Lib/site-packages/x.pth"), "pth");
    const std::set<std::string> expected = {
        "archive.zip",
        "root",
        "root/versions",
        "root/versions/3.12.6",
        "root/versions/3.12.6/evil.txt",
        "root/versions/3.12.6/evil2.txt",
        "root/versions/3.12.6/abs",
        "root/versions/3.12.6/escape",
        "root/versions/3.12.6/Lib",
        "root/versions/3.12.6/Lib/site-packages",
        "root/versions/3.12.6/Lib/site-packages/x.pth",
    };
    EXPECT_EQ(tree(dir.path()), expected);
}

TEST_F(extract_archive_test, writes_a_symlink_entry_as_a_regular_file_holding_its_target) {
    zip_builder()
        .symlink("python3.exe", "../../../outside")
        .file("python3.exe/x", "y")
        .write(archive);
    // The second entry needs python3.exe to be a directory: it fails, which
    // shows no link was made to carry it anywhere.
    EXPECT_EQ(extract(), extract_result::entry_failed);
    EXPECT_TRUE(S_ISREG(mode_of(dest + "/python3.exe")));
    EXPECT_EQ(read_file(dest + "/python3.exe"), "../../../outside");
    EXPECT_FALSE(exists(dir / "outside"));
}

TEST_F(extract_archive_test, never_follows_a_link_already_inside_the_destination) {
    struct link_case {
        const char *link;   // made inside the destination, pointing outside
        const char *entry;  // the archive entry that would write through it
        bool target_is_dir;
    };
    // The link is met as the parent, as a parent further up, and as the file itself. In each case
    // the entry has to fail; for the last one, opening the file in the ordinary way would
    // overwrite the text outside.
    constexpr link_case k_links[] = {
        {"Lib", "Lib/evil.txt", true},
        {"Lib", "Lib/sub/evil.txt", true},
        {"python.exe", "python.exe", false},
    };
    for (const auto &c : k_links) {
        SCOPED_TRACE(c.entry);
        const std::string outside = dir / "outside";
        std::filesystem::remove_all(outside);
        std::filesystem::remove_all(dest);
        make_dirs(dest);
        if (c.target_is_dir)
            make_dirs(outside);
        else
            write_file(outside, "precious");
        ASSERT_EQ(::symlink(outside.c_str(), (dest + "/" + c.link).c_str()), 0);
        zip_builder().file(c.entry, "evil").write(archive);

        EXPECT_EQ(extract(), extract_result::entry_failed);
        EXPECT_EQ(error(), format("Failed to extract: %s/%s", dest.c_str(), c.entry));
        if (c.target_is_dir)
            EXPECT_TRUE(std::filesystem::is_empty(outside));
        else
            EXPECT_EQ(read_file(outside), "precious");
    }
}

TEST_F(extract_archive_test, fails_on_an_entry_whose_crc_does_not_match) {
    const std::string content = "print('hello from a stored entry')";
    zip_builder()
        .file("ok.txt", "fine")
        .file("Lib/hello.py", content, zip_method::stored)
        .write(archive);
    std::string bytes = read_file(archive);
    // The entry is stored and not deflated, so its text stands in the archive as it is and find
    // can locate it.
    const std::size_t at = bytes.find(content);
    ASSERT_NE(at, std::string::npos);
    bytes[at] = 'P';  // same size, different bytes: only the CRC can tell
    write_file(archive, bytes);

    progress_log log;
    EXPECT_EQ(extract(&progress_log::record, &log), extract_result::entry_failed);
    EXPECT_EQ(error(), format("Failed to extract: %s/Lib/hello.py", dest.c_str()));
    EXPECT_EQ(kavel_last_error_category(), KAVEL_ERROR_ARCHIVE);
    EXPECT_STREQ(kavel_last_error_cause(), "");
    EXPECT_EQ(read_file(dest + "/ok.txt"), "fine");
    // ok.txt is the first of two entries, so its report is 50; the entry that fails reports
    // nothing.
    EXPECT_EQ(log.percents, std::vector<double>{50.0});
}

TEST_F(extract_archive_test, fails_when_a_directory_stands_at_a_file_destination) {
    zip_builder().directory("python.exe/").file("python.exe", "x").write(archive);
    EXPECT_EQ(extract(), extract_result::entry_failed);
    EXPECT_EQ(error(), format("Failed to extract: %s/python.exe", dest.c_str()));
    EXPECT_TRUE(S_ISDIR(mode_of(dest + "/python.exe")));
}

// A failure of the system says the system's reason; damaged data is the
// archive's fault and has none.
TEST_F(extract_archive_test, a_failed_entry_carries_its_category_and_cause) {
    struct cause_case {
        const char *what;
        zip_builder archive;
        int category;
        const char *cause;
    };
    // Each case runs with a limit of 10 bytes. The first two write a single byte at most and fail
    // on the file system; only the 64 bytes of the third go past the limit, which is put down to
    // the archive and leaves the cause empty.
    const cause_case k_cases[] = {
        {"a directory in the way", zip_builder().directory("python.exe/").file("python.exe", "x"),
         KAVEL_ERROR_FILE_SYSTEM, "Is a directory"},
        {"a file where a directory should be",
         zip_builder().file("Lib", "x").file("Lib/os.py", "y"), KAVEL_ERROR_FILE_SYSTEM,
         "Not a directory"},
        {"more than the budget", zip_builder().file("a", std::string(64, 'a')), KAVEL_ERROR_ARCHIVE,
         ""},
    };
    for (const auto &c : k_cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dest);
        make_dirs(dest);
        c.archive.write(archive);
        EXPECT_EQ(extract_archive(archive.c_str(), dest.c_str(), nullptr, nullptr, 10),
                  extract_result::entry_failed);
        EXPECT_EQ(kavel_last_error_category(), c.category);
        EXPECT_STREQ(kavel_last_error_cause(), c.cause);
    }
}

// A cancel between two entries stops the unpacking; what was written stays
// for the caller to remove.
TEST_F(extract_archive_test, stops_between_entries_once_a_cancel_is_asked_for) {
    zip_builder().file("a.txt", "a").file("b.txt", "b").file("c.txt", "c").write(archive);
    // report is static because the callback is a plain function pointer; the object comes back
    // through the user data pointer. The second report asks for the cancel, so a.txt and b.txt are
    // done and c.txt is never begun.
    struct cancel_second {
        int reports = 0;
        static void report(void *self, double, double) {
            if (++static_cast<cancel_second *>(self)->reports == 2) kavel_cancel();
        }
    } host;
    kavel::begin_cancellable_operation();
    EXPECT_EQ(extract(&cancel_second::report, &host), extract_result::cancelled);
    kavel::begin_cancellable_operation();
    EXPECT_EQ(host.reports, 2);
    EXPECT_EQ(tree(dest), (std::set<std::string>{"a.txt", "b.txt"}));
}

TEST_F(extract_archive_test, reports_each_handled_entry_by_its_position) {
    struct progress_case {
        const char *last_entry;
        std::vector<double> percents;
    };
    // With n entries, the one at position i reports 100 * i / n: of four, the second gives 50. A
    // skipped entry keeps its place in n, so when it comes last the run ends with ok and the last
    // report is 75, not 100.
    const progress_case k_cases[] = {
        {"d.txt", {25.0, 50.0, 75.0, 100.0}},
        {"Lib/..", {25.0, 50.0, 75.0}},  // skipped: counts in n, reports nothing
    };
    for (const auto &c : k_cases) {
        SCOPED_TRACE(c.last_entry);
        zip_builder()
            .file("a.txt", "a")
            .directory("DLLs/")
            .file("b/c.txt", "c")
            .file(c.last_entry, "d")
            .write(archive);
        progress_log log;
        // The destination is not emptied between the cases, so the second run meets the files of
        // the first and has to write over them.
        ASSERT_EQ(extract(&progress_log::record, &log), extract_result::ok) << error();
        EXPECT_EQ(log.percents, c.percents);
        EXPECT_EQ(log.speeds, std::vector<double>(c.percents.size(), 0.0));
    }
}

TEST_F(extract_archive_test, tells_directories_by_trailing_slash_or_dos_attribute) {
    // Doc has no slash at the end and only its DOS attribute marks it as a directory. Taken for a
    // file, it would stand in the way of Doc/index.html and the run would fail.
    zip_builder()
        .directory("DLLs/")
        .dos_directory("Doc")
        .file("Doc/index.html", "<html>")
        .write(archive);
    ASSERT_EQ(extract(), extract_result::ok) << error();
    EXPECT_TRUE(S_ISDIR(mode_of(dest + "/DLLs")));
    EXPECT_TRUE(S_ISDIR(mode_of(dest + "/Doc")));
    EXPECT_EQ(read_file(dest + "/Doc/index.html"), "<html>");
}

TEST_F(extract_archive_test, unpacks_an_archive_without_entries_to_nothing) {
    zip_builder().write(archive);
    progress_log log;
    EXPECT_EQ(extract(&progress_log::record, &log), extract_result::ok) << error();
    EXPECT_TRUE(log.percents.empty());
    EXPECT_TRUE(std::filesystem::is_empty(dest));
}

TEST_F(extract_archive_test, refuses_what_is_no_zip_archive) {
    // A zip keeps its central directory at the end, so the first half of the file lacks it
    // although it begins like a proper archive.
    zip_builder().file("python.exe", noisy_bytes(4096)).write(archive);
    const std::string whole = read_file(archive);
    struct bad_case {
        const char *what;
        std::string bytes;
    };
    const bad_case k_cases[] = {
        {"empty file", ""},
        {"text", "<html>404 Not Found</html>"},
        {"first half of an archive", whole.substr(0, whole.size() / 2)},
    };
    for (const auto &c : k_cases) {
        SCOPED_TRACE(c.what);
        write_file(archive, c.bytes);
        EXPECT_EQ(extract(), extract_result::open_failed);
        EXPECT_EQ(error(), format("miniz failed to open zip archive: %s", archive.c_str()));
        EXPECT_TRUE(std::filesystem::is_empty(dest));
    }
    std::filesystem::remove(archive);
    EXPECT_EQ(extract(), extract_result::open_failed);
}

// A libzip that cannot be loaded is said to be that, not a damaged archive.
TEST_F(extract_archive_test, names_a_libzip_that_cannot_be_loaded) {
    zip_builder().file("python.exe", "MZ").write(archive);
    const std::string missing = dir / "libzip.so.4";
    write_file(dir / "short.so", "not a shared object");
    struct library_case {
        std::string library;
        std::string reason;  // in the loader's text
    };
    // The cases fail at different points: no file at the path, a file the loader cannot take for a
    // library, and a library that loads but has no zip_open. Only part of the loader's text is
    // compared, which for short.so is just the path in front of the reason.
    const library_case k_cases[] = {
        {missing, missing + ": cannot open shared object file"},
        {dir / "short.so", dir / "short.so: "},
        {"libc.so.6", "libc.so.6: undefined symbol: zip_open"},
    };
    for (const auto &c : k_cases) {
        SCOPED_TRACE(c.library);
        const kavel::zip_library library = kavel::zip_library_load(c.library.c_str());
        ASSERT_FALSE(library.api);
        EXPECT_NE(library.failure.find(c.reason), std::string::npos) << library.failure;

        // The failed library is passed in as it is: extract_archive_with has to see the missing
        // api and give the loader's text both within the message and alone as the cause.
        EXPECT_EQ(kavel::extract_archive_with(library, archive.c_str(), dest.c_str(), dest.c_str(),
                                              nullptr, nullptr, kavel::k_max_extracted_bytes),
                  extract_result::open_failed);
        EXPECT_EQ(error(), "cannot load libzip: " + library.failure);
        EXPECT_EQ(std::string(kavel_last_error_cause()), library.failure);
        EXPECT_TRUE(std::filesystem::is_empty(dest));
    }
    const kavel::zip_library loaded = kavel::zip_library_load(kavel::k_zip_library);
    ASSERT_TRUE(loaded.api) << loaded.failure;
    EXPECT_EQ(kavel::extract_archive_with(loaded, archive.c_str(), dest.c_str(), dest.c_str(),
                                          nullptr, nullptr, kavel::k_max_extracted_bytes),
              extract_result::ok);
    EXPECT_EQ(read_file(dest + "/python.exe"), "MZ");
}

TEST_F(extract_archive_test, stops_once_the_bytes_written_exceed_the_cap) {
    // The cap counts all entries together: 6 bytes for a and 5 for b make 11. A cap of 11 is met
    // exactly and passes; with 10 each entry would fit by itself, but b brings the total above it,
    // so the error names b.
    zip_builder().file("a", "123456").file("b", "78901").write(archive);
    EXPECT_EQ(extract_archive(archive.c_str(), dest.c_str(), nullptr, nullptr, 11),
              extract_result::ok)
        << error();
    EXPECT_EQ(extract_archive(archive.c_str(), dest.c_str(), nullptr, nullptr, 10),
              extract_result::entry_failed);
    EXPECT_EQ(error(), format("Failed to extract: %s/b", dest.c_str()));
}

}  // namespace
