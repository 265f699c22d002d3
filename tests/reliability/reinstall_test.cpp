// A reinstall killed outright (SIGKILL) at random moments, and installs
// cancelled at random reports, round after round: the version is always
// there and whole, old or new, "current" always resolves, and a cancel
// leaves what was there before.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "kavel.h"
#include "support/fault_child.h"
#include "support/fault_fixture.h"
#include "support/file_tree.h"
#include "support/http_server.h"
#include "support/noisy_bytes.h"
#include "support/progress_log.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace {

using namespace std::chrono_literals;
using kavel::test::child_end;
using kavel::test::exists;
using kavel::test::forked_child;
using kavel::test::phase_log;
using kavel::test::read_file;
using kavel::test::snapshot;
using kavel::test::tree_snapshot;
using kavel::test::write_file;
namespace fs = std::filesystem;

constexpr int k_entries = 150;  // and the path file: one report each
constexpr int k_reports = k_entries + 1;
constexpr int k_kill_rounds = 24;
constexpr int k_cancel_rounds = 24;
constexpr int k_marker_files = 1500;  // so that removing the former tree takes a while

kavel::test::zip_builder many_entries() {
    kavel::test::zip_builder builder;
    builder.file("python312._pth", "python312.zip\n.\n#import site\n");
    for (int i = 0; i < k_entries; ++i)
        builder.file("Lib/pkg" + std::to_string(i % 8) + "/m" + std::to_string(i) + ".py",
                     kavel::test::noisy_bytes(2048, static_cast<std::uint32_t>(i)));
    return builder;
}

// The paths in which two trees differ (the first few), for a readable failure.
std::string differing_paths(const tree_snapshot &got, const tree_snapshot &expected) {
    std::string paths;
    int listed = 0;
    const auto note = [&](const std::string &path, const char *how) {
        if (listed++ < 10) paths += path + " (" + how + ")\n";
    };
    for (const auto &[path, what] : expected) {
        const auto found = got.find(path);
        if (found == got.end())
            note(path, "missing");
        else if (found->second != what)
            note(path, "changed");
    }
    for (const auto &[path, what] : got)
        if (!expected.contains(path)) note(path, "extra");
    return paths;
}

// Writes one byte to the pipe at user_data for every report.
int tell_parent(void *pipe_fd, const kavel_progress *) {
    const char byte = 'r';
    [[maybe_unused]] const ssize_t ignored = ::write(*static_cast<int *>(pipe_fd), &byte, 1);
    return 0;
}

class reinstall : public kavel::test::fault_storage {
   protected:
    void SetUp() override {
        fault_storage::SetUp();
        many_entries().write(archive());
        ASSERT_EQ(kavel_install("3.12.6", nullptr, nullptr), 0) << kavel_last_error();
        fresh_ = snapshot(version_dir("3.12.6"));
        mark();
        former_ = snapshot(version_dir("3.12.6"));
        ASSERT_EQ(kavel_use("3.12.6"), 0) << kavel_last_error();
    }

    // The tree as a reinstall leaves it, and as it was before, marked.
    const tree_snapshot &fresh() const { return fresh_; }
    const tree_snapshot &former() const { return former_; }
    void mark() const {
        kavel::test::make_dirs(version_dir("3.12.6") + "/marker");
        for (int i = 0; i < k_marker_files; ++i)
            write_file(version_dir("3.12.6") + "/marker/" + std::to_string(i), "former");
    }
    // The files of the former tree's marker that are left, wherever that
    // tree stands: in the version directory, or moved into staging.
    int former_files_left() const {
        std::vector<std::string> places = {version_dir("3.12.6") + "/marker"};
        for (const std::string &name : staged())
            places.push_back(root() + "/staging/" + name + "/marker");
        std::size_t left = 0;
        for (const std::string &place : places)
            if (exists(place)) left += kavel::test::entries_of(place).size();
        return static_cast<int>(left);
    }

   private:
    tree_snapshot fresh_;
    tree_snapshot former_;
};

// Each round kills a reinstall at a moment chosen at random within one of
// three stretches, in turn: while entries are unpacked (after a random
// number of reports), right after the last report (site imports, the
// exchange), and while the former tree is removed (once a random number of
// its files has gone).
TEST_F(reinstall, killed_at_random_moments_leaves_the_version_whole_old_or_new) {
    enum class moment { unpacking, after_the_last_report, removing_the_former_tree };
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> reports_before_kill(1, k_reports - 1);
    std::uniform_int_distribution<int> former_files_before_kill(1, k_marker_files - 1);
    int ended_old = 0;
    int ended_new = 0;
    for (int round = 0; round < k_kill_rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (!exists(version_dir("3.12.6") + "/marker")) mark();
        const auto when = static_cast<moment>(round % 3);
        int reports[2];
        ASSERT_EQ(::pipe(reports), 0);
        forked_child child([&] {
            ::close(reports[0]);
            kavel_init(root().c_str());
            const kavel_install_options options{sizeof options, &tell_parent, &reports[1], 1, -1};
            return kavel_install_with("3.12.6", &options) == 0 ? 0 : 1;
        });
        ::close(reports[1]);
        const int wanted = when == moment::unpacking ? reports_before_kill(random) : k_reports;
        char byte;
        for (int seen = 0; seen < wanted && ::read(reports[0], &byte, 1) == 1;) ++seen;
        if (when == moment::removing_the_former_tree) {
            const int threshold = former_files_before_kill(random);
            kavel::test::wait_until([&] { return former_files_left() < threshold; }, 20s);
        }
        child.kill(SIGKILL);
        const auto outcome = child.wait();
        ::close(reports[0]);
        ASSERT_NE(outcome.how, child_end::timed_out);

        ASSERT_TRUE(exists(version_dir("3.12.6")));
        const tree_snapshot now = snapshot(version_dir("3.12.6"));
        if (now == former()) {
            ++ended_old;
        } else {
            EXPECT_TRUE(now == fresh()) << differing_paths(now, fresh());
            ++ended_new;
        }
        EXPECT_TRUE(current_resolves());
        EXPECT_STREQ(kavel_get_current_version(), "3.12.6");
        EXPECT_EQ(kavel::test::entries_of(versions_dir()), std::vector<std::string>{"3.12.6"});
    }
    EXPECT_GT(ended_old, 0);
    EXPECT_GT(ended_new, 0);

    // The next reinstall completes and removes what the killed ones left.
    mark();
    const kavel_install_options options{sizeof options, nullptr, nullptr, 1, -1};
    ASSERT_EQ(kavel_install_with("3.12.6", &options), 0) << kavel_last_error();
    EXPECT_TRUE(snapshot(version_dir("3.12.6")) == fresh());
    EXPECT_EQ(staged(), std::vector<std::string>{});
}

// Each round cancels at a report chosen at random, by a non-zero answer or
// by kavel_cancel, alternately a reinstall from the kept archive and a
// fresh install that downloads it. A round whose chosen report never comes
// runs through.
TEST_F(reinstall, cancelled_at_random_reports_leaves_what_was_there_before) {
    const std::string archive_bytes = read_file(archive());
    kavel::test::http_server server;
    server.serve("/ftp/python/3.11.9/python-3.11.9-embed-amd64.zip", archive_bytes);
    server.use_as_python_mirror(environment);

    // How many reports each kind of install gives when it runs through.
    std::size_t download_reports = 0;
    {
        const kavel::test::temp_dir scratch;
        kavel_init(scratch.path().c_str());
        phase_log log;
        const kavel_install_options options = log.options();
        ASSERT_EQ(kavel_install_with("3.11.9", &options), 0) << kavel_last_error();
        download_reports = log.reports.size();
        kavel_init(root().c_str());
    }

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    int cancelled = 0;
    for (int round = 0; round < k_cancel_rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const bool reinstalling = round % 2 == 0;
        const char *version = reinstalling ? "3.12.6" : "3.11.9";
        if (reinstalling && !exists(version_dir("3.12.6") + "/marker")) mark();
        if (!reinstalling) {
            fs::remove_all(version_dir("3.11.9"));
            fs::remove(this->archive("3.11.9"));
        }
        const auto before = snapshot(root());
        const std::size_t reports =
            reinstalling ? static_cast<std::size_t>(k_reports) : download_reports;
        const std::size_t cancel_at =
            std::uniform_int_distribution<std::size_t>(0, reports - 1)(random);

        phase_log log;
        log.cancel_when = [&log, cancel_at](const kavel_progress &) {
            return log.reports.size() == cancel_at + 1;
        };
        log.cancel_by =
            round % 4 < 2 ? phase_log::how::answer_non_zero : phase_log::how::call_kavel_cancel;
        const kavel_install_options options = log.options(reinstalling);
        const int result = kavel_install_with(version, &options);

        EXPECT_EQ(staged(), std::vector<std::string>{});
        for (const std::string &name : kavel::test::entries_of(downloads_dir()))
            EXPECT_EQ(name.find(".part-"), std::string::npos) << name;
        EXPECT_TRUE(current_resolves());
        if (result == 0) {  // fewer reports came this time than counted
            EXPECT_LT(log.reports.size(), cancel_at + 1);
            EXPECT_TRUE(snapshot(version_dir(version)) == fresh())
                << differing_paths(snapshot(version_dir(version)), fresh());
            continue;
        }
        ++cancelled;
        EXPECT_EQ(std::string(kavel_last_error()),
                  std::string("Installation of ") + version + " cancelled");
        EXPECT_EQ(log.reports.size(), cancel_at + 1);
        auto after = snapshot(root());
        // A download that was complete and checked stays for the next install.
        if (!reinstalling && exists(this->archive("3.11.9"))) {
            EXPECT_EQ(read_file(this->archive("3.11.9")), archive_bytes);
            after.erase("downloads/python-3.11.9-embed-amd64.zip");
        }
        EXPECT_TRUE(after == before) << differing_paths(after, before);
    }
    EXPECT_GT(cancelled, k_cancel_rounds / 2);
}

}  // namespace
