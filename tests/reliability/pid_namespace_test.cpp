// Two PID namespaces on one storage root, as two containers sharing it. A
// staged tree or a download that a live process holds in one is never
// taken for abandoned by a clean or an install in the other, though the pid
// in its name is the other's own pid (1 in each); once its process has
// died, the other removes it.
#include "support/pid_namespace.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include "core/download.h"
#include "core/replacement_file.h"
#include "install/staging.h"
#include "kavel.h"
#include "support/child_pipe.h"
#include "support/entry_lock.h"
#include "support/fault_child.h"
#include "support/fault_fixture.h"
#include "support/file_tree.h"
#include "support/http_server.h"

namespace {

using namespace std::chrono_literals;
using kavel::test::child_end;
using kavel::test::child_outcome;
using kavel::test::exists;
using kavel::test::forked_child;
using kavel::test::read_file;
using kavel::test::report_to_parent;
using kavel::test::run_in_new_pid_namespace;

constexpr auto k_wait = 20s;

class pid_namespaces : public kavel::test::fault_storage {
   protected:
    void SetUp() override {
        if (!kavel::test::pid_namespaces_available())
            GTEST_SKIP() << "this process may not make PID namespaces";
        fault_storage::SetUp();
    }

    // Runs body as pid 1 of another namespace on this root, to its end.
    child_outcome in_another_namespace(const std::function<int()> &body) {
        forked_child child([&] {
            return run_in_new_pid_namespace([&] {
                kavel_init(root().c_str());
                return ::getpid() == 1 ? body() : 99;
            });
        });
        return child.wait();
    }

    std::string clean_elsewhere(int flags) {
        const child_outcome outcome = in_another_namespace([&] {
            report_to_parent(kavel_clean_json(flags));
            return 0;
        });
        EXPECT_EQ(outcome.how, child_end::exited);
        EXPECT_EQ(outcome.code, 0);
        return outcome.report;
    }

    // Ends the holder as a crash would, and waits until its lock has gone
    // with its process.
    static void crash(forked_child &holder, const std::string &held) {
        holder.kill(SIGKILL);
        holder.wait();
        EXPECT_TRUE(
            kavel::test::wait_until([&] { return kavel::test::lock_is_free(held); }, k_wait));
    }
};

TEST_F(pid_namespaces, a_staged_tree_held_in_one_survives_a_clean_and_an_install_in_the_other) {
    kavel::test::package().write(archive());
    kavel::test::ready_line ready;
    kavel::test::stop_signal release;
    forked_child holder([&] {
        release.listen();
        return run_in_new_pid_namespace([&] {
            kavel_init(root().c_str());
            kavel::staging_dir staged;
            if (staged.create("3.12.6", version_dir("3.12.6").c_str()) !=
                kavel::staging_result::created)
                return 1;
            kavel::test::write_file(std::string(staged.path()) + "/python.exe", "MZ, half");
            ready.send(staged.path());
            release.wait();
            return 0;
        });
    });
    const std::string staged = ready.receive(k_wait);
    ASSERT_NE(staged, "") << "the holder made nothing";
    EXPECT_NE(staged.find("/3.12.6.part-1-"), std::string::npos) << staged;

    const child_outcome installed = in_another_namespace([] {
        if (kavel_install("3.12.6", nullptr, nullptr) == 0) return 0;
        report_to_parent(kavel_last_error());
        return 1;
    });
    EXPECT_EQ(installed.code, 0) << installed.report;
    expect_package_installed();
    EXPECT_EQ(clean_elsewhere(KAVEL_CLEAN_ALL_ARCHIVES).find(staged), std::string::npos);
    EXPECT_EQ(read_file(staged + "/python.exe"), "MZ, half");

    crash(holder, staged);
    EXPECT_NE(clean_elsewhere(0).find("{\"path\":\"" + staged + "\",\"bytes\":8}"),
              std::string::npos);
    EXPECT_FALSE(exists(staged));
}

TEST_F(pid_namespaces, a_download_held_in_one_survives_a_clean_and_a_download_in_the_other) {
    const std::string destination = archive("3.13.0");
    kavel::test::ready_line ready;
    kavel::test::stop_signal release;
    forked_child holder([&] {
        release.listen();
        return run_in_new_pid_namespace([&] {
            kavel::replacement_file part{destination, kavel::durability::flushed};
            if (!part.open() || std::fputs("half an archive", part.stream()) < 0 ||
                std::fflush(part.stream()) != 0)
                return 1;
            ready.send("written");
            release.wait();
            return 0;
        });
    });
    ASSERT_EQ(ready.receive(k_wait), "written");
    const auto left = kavel::test::entries_of(downloads_dir());
    ASSERT_EQ(left.size(), 1u);
    const std::string part = downloads_dir() + "/" + left[0];
    EXPECT_EQ(left[0].rfind("python-3.13.0-embed-amd64.zip.part-1-", 0), 0u) << left[0];
    // Older than any writer that takes no lock would pause: only its lock
    // keeps it.
    kavel::test::age_entry(part, 3600);

    EXPECT_EQ(clean_elsewhere(KAVEL_CLEAN_ALL_ARCHIVES).find(part), std::string::npos);
    kavel::test::http_server server;
    server.serve("/archive", "the whole archive");
    const std::string url = server.url("/archive");
    const child_outcome downloaded = in_another_namespace([&] {
        if (kavel::http_download_to_file(url.c_str(), destination.c_str(), nullptr, nullptr) == 0)
            return 0;
        report_to_parent(kavel_last_error());
        return 1;
    });
    EXPECT_EQ(downloaded.code, 0) << downloaded.report;
    EXPECT_EQ(read_file(destination), "the whole archive");
    EXPECT_EQ(read_file(part), "half an archive");

    crash(holder, part);
    const std::string report = clean_elsewhere(0);
    EXPECT_NE(report.find("{\"path\":\"" + part + "\",\"bytes\":15}"), std::string::npos) << report;
    EXPECT_FALSE(exists(part));
}

}  // namespace
