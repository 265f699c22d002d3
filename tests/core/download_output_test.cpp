// Where a download's body goes: a temporary file beside the output path,
// checked, then renamed into place whole; what failures and kills leave.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/download.h"
#include "core/sha256.h"
#include "core/state.h"
#include "support/download_fixture.h"
#include "support/entry_lock.h"
#include "support/fault_child.h"
#include "support/file_tree.h"
#include "support/http_server.h"
#include "support/storage_fixture.h"
#include "support/temp_dir.h"

using kavel::test::entries_of;
using kavel::test::exists;
using kavel::test::patterned_body;
using kavel::test::read_file;
using kavel::test::write_file;

namespace {

class download_output : public kavel::test::download_fixture {};

TEST_F(download_output, output_in_a_missing_directory_fails_before_any_request) {
    server.serve("/body", "the body");
    const std::string missing = dir / "no/such/dir/out.bin";

    EXPECT_EQ(kavel::http_download_to_file(server.url("/body").c_str(), missing.c_str(), nullptr,
                                           nullptr),
              -1);
    EXPECT_LAST_ERROR("fopen failed for %s", missing.c_str());
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(download_output, output_path_taken_by_a_directory_is_reported_by_its_name) {
    server.serve("/body", "the body");
    kavel::test::make_dirs(out);

    EXPECT_EQ(fetch("/body"), -1);
    EXPECT_LAST_ERROR("fopen failed for %s", out.c_str());
    EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"out.bin"});
    EXPECT_TRUE(kavel::test::exists(out));
    // Known before the transfer, so the server was never asked.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(download_output, hands_the_bodys_sha256_to_the_check_before_the_body_is_kept) {
    const std::string body = patterned_body(3 << 20);
    server.serve("/archive.zip", body);
    kavel::sha256_stream whole(nullptr);
    whole.update(body.data(), body.size());
    const std::string expected = kavel::sha256_hex(whole.finish());

    std::string seen;
    bool present_during_check = true;
    const kavel::body_check keep = [&](const kavel::sha256_digest &digest) {
        seen = kavel::sha256_hex(digest);
        present_during_check = exists(out);
        return true;
    };
    ASSERT_EQ(kavel::http_download_to_file(server.url("/archive.zip").c_str(), out.c_str(),
                                           kavel::test::record_progress, nullptr, &keep),
              0)
        << kavel_last_error();
    EXPECT_EQ(seen, expected);
    EXPECT_FALSE(present_during_check);  // renamed into place only after the check
    EXPECT_EQ(read_file(out), body);

    const kavel::body_check refuse = [](const kavel::sha256_digest &) {
        kavel::set_error(kavel::error_category::internal, "refused by the check");
        return false;
    };
    EXPECT_EQ(kavel::http_download_to_file(server.url("/archive.zip").c_str(), out.c_str(), nullptr,
                                           nullptr, &refuse),
              -1);
    EXPECT_LAST_ERROR("refused by the check");
    EXPECT_TRUE(entries_of(dir.path()).empty());
}

TEST_F(download_output, a_check_that_runs_out_of_memory_is_an_internal_error_not_a_path_at_fault) {
    server.serve("/archive.zip", patterned_body(4096));
    const kavel::body_check exhausted = [](const kavel::sha256_digest &) -> bool {
        throw std::bad_alloc();
    };
    EXPECT_EQ(kavel::http_download_to_file(server.url("/archive.zip").c_str(), out.c_str(), nullptr,
                                           nullptr, &exhausted),
              -1);
    EXPECT_LAST_ERROR("Internal error: std::bad_alloc");
    EXPECT_EQ(kavel_last_error_category(), KAVEL_ERROR_INTERNAL);
    EXPECT_TRUE(entries_of(dir.path()).empty());
}

TEST_F(download_output, an_output_that_cannot_be_written_gives_the_systems_reason) {
    server.serve("/body", "the body");
    kavel::test::make_dirs(dir / "taken");
    struct output_case {
        std::string path;
        const char *cause;
    };
    const output_case k_cases[] = {
        {dir / "no/such/dir/out.bin", "No such file or directory"},
        {dir / "taken", "Is a directory"},
    };
    for (const auto &c : k_cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(kavel::http_download_to_file(server.url("/body").c_str(), c.path.c_str(), nullptr,
                                               nullptr),
                  -1);
        EXPECT_LAST_ERROR("fopen failed for %s", c.path.c_str());
        EXPECT_EQ(kavel_last_error_category(), KAVEL_ERROR_FILE_SYSTEM);
        EXPECT_STREQ(kavel_last_error_cause(), c.cause);
    }
}

TEST_F(download_output, a_failed_transfer_never_reaches_the_check) {
    server.serve("/missing", "not here", 404);
    bool checked = false;
    const kavel::body_check check = [&](const kavel::sha256_digest &) { return checked = true; };
    EXPECT_EQ(kavel::http_download_to_file(server.url("/missing").c_str(), out.c_str(), nullptr,
                                           nullptr, &check),
              -1);
    EXPECT_LAST_ERROR("HTTP response code: %ld", 404L);
    EXPECT_FALSE(checked);
}

// A leftover is judged by its lock alone, never by the pid in its name: a
// process of another PID namespace may have any pid, this one's included.
TEST_F(download_output, removes_the_temporary_files_of_the_same_path_that_no_process_holds) {
    const std::string own = std::to_string(::getpid());
    struct leftover_case {
        std::string name;
        int lock;      // 0: none, else held by this test as a kavel process would
        bool settled;  // unchanged for longer than a writer without a lock could pause
        bool removed;
    };
    const leftover_case cases[] = {
        {"out.bin.part-99999999-0", 0, true, true},
        {"out.bin.part-" + own + "-17", 0, true, true},
        {"out.bin.part-1-3", 0, true, true},
        {"out.bin.part-1-4", LOCK_SH, true, false},  // a download still running
        {"out.bin.part-1-5", LOCK_EX, true, false},
        {"out.bin.part-1-6", 0, false, false},   // perhaps an older kavel, which takes no lock
        {"other.bin.part-1-0", 0, true, false},  // another destination
        {"out.bin.part-1", 0, true, false},      // not a temporary name
        {"out.bin.part-1-x", 0, true, false},
        {"out.bin.part--1", 0, true, false},
    };
    std::vector<std::unique_ptr<kavel::test::held_lock>> locks;
    for (const leftover_case &c : cases) {
        write_file(dir / c.name, "left behind");
        if (c.settled) kavel::test::age_entry(dir / c.name, 3600);
        if (c.lock) locks.push_back(std::make_unique<kavel::test::held_lock>(dir / c.name, c.lock));
    }
    server.serve("/body", "the body");

    ASSERT_EQ(fetch("/body"), 0) << kavel_last_error();
    for (const leftover_case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(exists(dir / c.name), !c.removed);
    }
    EXPECT_EQ(read_file(out), "the body");
}

TEST_F(download_output, replaces_the_output_whole_so_a_reader_keeps_the_old_file) {
    const std::string body = patterned_body(200000);
    server.serve("/new", body);
    write_file(out, "old content");
    std::ifstream reader(out, std::ios::binary);

    ASSERT_EQ(fetch("/new"), 0) << kavel_last_error();
    EXPECT_EQ(read_file(out), body);
    const std::string old_content((std::istreambuf_iterator<char>(reader)),
                                  std::istreambuf_iterator<char>());
    EXPECT_EQ(old_content, "old content");
}

// The transfer is killed half-way, as by Ctrl-C or a crash: the output path
// must not hold the truncated body that a later install would trust.
TEST(download_interrupted, leaves_no_truncated_file_at_the_output_path) {
    const kavel::test::temp_dir dir;
    const std::string out = dir / "python-3.12.6-embed-amd64.zip";
    int url_pipe[2];
    ASSERT_EQ(::pipe(url_pipe), 0);
    // Forked before the server's threads exist, so the child is a plain
    // single-threaded process.
    kavel::test::forked_child child([&] {
        ::close(url_pipe[1]);
        char url[256] = {};
        if (::read(url_pipe[0], url, sizeof url - 1) <= 0) return 2;
        return kavel::http_download_to_file(url, out.c_str(), nullptr, nullptr) == 0 ? 0 : 1;
    });
    ::close(url_pipe[0]);

    // Half of it is several times what the download buffers before it
    // writes, so part of it must reach the disk.
    const std::string body = patterned_body(4 << 20);
    std::atomic<bool> reached_disk{false};
    kavel::test::http_server server;
    server.on("/archive", [&](const httplib::Request &, httplib::Response &res) {
        res.set_content_provider(body.size(), "application/zip",
                                 [&](std::size_t offset, std::size_t, httplib::DataSink &sink) {
                                     if (offset > 0) return false;
                                     sink.write(body.data(), body.size() / 2);
                                     // Kill the client once part of the body has reached its disk.
                                     reached_disk = kavel::test::wait_until(
                                         [&] {
                                             for (const auto &name : entries_of(dir.path()))
                                                 if (std::filesystem::file_size(dir / name) > 0)
                                                     return true;
                                             return false;
                                         },
                                         kavel::test::k_child_time_limit);
                                     ::kill(child.pid(), SIGKILL);
                                     return false;
                                 });
    });
    const std::string url = server.url("/archive");
    ASSERT_EQ(::write(url_pipe[1], url.c_str(), url.size()), static_cast<ssize_t>(url.size()));
    ::close(url_pipe[1]);
    ASSERT_EQ(child.wait().how, kavel::test::child_end::killed);
    EXPECT_TRUE(reached_disk) << "no part of the body was written before the kill";

    EXPECT_FALSE(exists(out));
    const auto left = entries_of(dir.path());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rfind("python-3.12.6-embed-amd64.zip.part-", 0), 0u) << left[0];
    EXPECT_LT(std::filesystem::file_size(dir / left[0]), body.size());

    // The next attempt completes and puts the whole body in place.
    server.serve("/archive", body);
    ASSERT_EQ(kavel::http_download_to_file(url.c_str(), out.c_str(), nullptr, nullptr), 0)
        << kavel_last_error();
    EXPECT_EQ(read_file(out), body);
}

}  // namespace
