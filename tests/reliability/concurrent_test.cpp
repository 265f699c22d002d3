// Eight processes on one storage root at once, started together and repeated
// for several rounds: installs of one version, with and without the archive
// kept, unpacking into one directory, and enabling site imports. None fails
// spuriously, and what is left is whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/release_cache.h"
#include "install/zip_extract.h"
#include "kavel.h"
#include "support/fault_child.h"
#include "support/fault_fixture.h"
#include "support/file_tree.h"
#include "support/http_server.h"
#include "support/noisy_bytes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace {

using kavel::test::child_end;
using kavel::test::exists;
using kavel::test::forked_child;
using kavel::test::read_file;
using kavel::test::snapshot;
using kavel::test::tree_snapshot;
using kavel::test::write_file;
namespace fs = std::filesystem;

constexpr int k_processes = 8;
constexpr int k_install_rounds = 12;
constexpr int k_download_rounds = 6;
constexpr int k_site_import_rounds = 25;
constexpr int k_calls_per_process = 4;
constexpr int k_activations_per_process = 60;
constexpr int k_refreshes_per_process = 20;
constexpr int k_vanishing_root_rounds = 60;

// Children forked before it opens wait for it, so that they start their
// work together rather than one after the other.
class start_line {
   public:
    start_line() {
        if (::pipe(fds_) != 0) throw std::runtime_error("pipe failed");
    }
    ~start_line() {
        open();
        ::close(fds_[0]);
    }
    void wait_in_child() {
        ::close(fds_[1]);
        char byte;
        while (::read(fds_[0], &byte, 1) < 0 && errno == EINTR) {
        }
    }
    void open() {
        if (fds_[1] >= 0) ::close(fds_[1]);
        fds_[1] = -1;
    }

   private:
    int fds_[2] = {-1, -1};
};

// Runs body in k_processes children at once; the last errors of those that
// failed, one line each.
std::string run_together(const std::function<bool()> &body) {
    start_line line;
    std::vector<std::unique_ptr<forked_child>> children;
    for (int i = 0; i < k_processes; ++i)
        children.push_back(std::make_unique<forked_child>([&] {
            line.wait_in_child();
            if (body()) return 0;
            kavel::test::report_to_parent(std::string(kavel_last_error()) + "\n");
            return 1;
        }));
    line.open();
    std::string failures;
    for (auto &child : children) {
        const auto outcome = child->wait();
        if (outcome.how != child_end::exited || outcome.code != 0)
            failures += "child ended badly: " + outcome.report + "\n";
    }
    return failures;
}

// A package with nested directories that every process creates at once.
kavel::test::zip_builder nested_package() {
    kavel::test::zip_builder builder;
    builder.file("python312._pth", "python312.zip\n.\n#import site\n");
    for (int i = 0; i < 60; ++i)
        builder.file("Lib/pkg" + std::to_string(i % 6) + "/sub" + std::to_string(i % 4) + "/m" +
                         std::to_string(i) + ".py",
                     kavel::test::noisy_bytes(3000, static_cast<std::uint32_t>(i)));
    builder.directory("DLLs/");
    builder.file("python.exe", "MZ launcher");
    return builder;
}

class concurrent : public kavel::test::fault_storage {
   protected:
    // What the nested package leaves once installed, unpacked by one process.
    tree_snapshot expected_tree() {
        const kavel::test::temp_dir alone;
        kavel_init(alone.path().c_str());
        nested_package().write(kavel::test::archive_path(alone.path(), "3.12.6"));
        EXPECT_EQ(kavel_install("3.12.6", nullptr, nullptr), 0) << kavel_last_error();
        tree_snapshot tree = snapshot(kavel::test::version_dir(alone.path(), "3.12.6"));
        kavel_init(root().c_str());
        return tree;
    }
    void expect_installed_whole(const tree_snapshot &expected) {
        EXPECT_EQ(snapshot(version_dir("3.12.6")), expected);
        EXPECT_EQ(read_file(version_dir("3.12.6") + "/python312._pth"),
                  "python312.zip\n.\nimport site");
        EXPECT_EQ(staged(), std::vector<std::string>{});
        EXPECT_EQ(kavel::test::entries_of(versions_dir()), std::vector<std::string>{"3.12.6"});
    }
    bool install_in_child() {
        kavel_init(root().c_str());
        return kavel_install("3.12.6", nullptr, nullptr) == 0;
    }
};

TEST_F(concurrent, installs_of_one_version_from_the_kept_archive_all_succeed_and_leave_one_tree) {
    const tree_snapshot expected = expected_tree();
    nested_package().write(archive());
    for (int round = 0; round < k_install_rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        fs::remove_all(version_dir("3.12.6"));
        EXPECT_EQ(run_together([&] { return install_in_child(); }), "");
        expect_installed_whole(expected);
    }
}

TEST_F(concurrent, installs_of_one_version_that_all_download_it_succeed_and_leave_one_tree) {
    const tree_snapshot expected = expected_tree();
    nested_package().write(archive());
    const std::string body = read_file(archive());
    kavel::test::http_server server;
    server.serve(kavel::test::k_archive_url_path, body);
    server.use_as_python_mirror(environment);
    for (int round = 0; round < k_download_rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        fs::remove_all(version_dir("3.12.6"));
        fs::remove(archive());
        EXPECT_EQ(run_together([&] { return install_in_child(); }), "");
        expect_installed_whole(expected);
        EXPECT_EQ(read_file(archive()), body);
        EXPECT_EQ(kavel::test::entries_of(downloads_dir()),
                  std::vector<std::string>{"python-3.12.6-embed-amd64.zip"});
    }
}

// Another installer may remove the emptied staging root at any moment (as
// earlier releases did): an install then never takes its absence for another
// file system, and never lets the version directory show before it is whole.
TEST_F(concurrent, a_staging_root_removed_meanwhile_never_makes_an_install_unpack_in_place) {
    nested_package().write(archive());
    const std::string staging = root() + "/staging";
    std::atomic<bool> stop{false};
    std::thread remover([&] {
        while (!stop) ::rmdir(staging.c_str());
    });
    struct in_place_watch {
        std::string version_dir;
        int seen = 0;  // reports made while the version directory stood
        static int check(void *self, const kavel_progress *) {
            auto *watch = static_cast<in_place_watch *>(self);
            watch->seen += exists(watch->version_dir);
            return 0;
        }
    };
    for (int round = 0; round < k_vanishing_root_rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        fs::remove_all(version_dir("3.12.6"));
        in_place_watch watch{version_dir("3.12.6")};
        const kavel_install_options options{sizeof options, &in_place_watch::check, &watch, 0, -1};
        ASSERT_EQ(kavel_install_with("3.12.6", &options), 0) << kavel_last_error();
        EXPECT_EQ(watch.seen, 0);
    }
    stop = true;
    remover.join();
}

// Where no staging directory can be renamed into place, every process
// unpacks into the one directory: those that find a directory made by
// another meanwhile open it rather than fail.
TEST_F(concurrent, unpacking_into_one_directory_never_trips_over_directories_made_by_another) {
    nested_package().write(archive());
    const std::string dest = root() + "/shared";
    tree_snapshot expected;
    for (int round = 0; round < k_install_rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        fs::remove_all(dest);
        kavel::test::make_dirs(dest);
        EXPECT_EQ(run_together([&] {
                      return kavel::extract_archive(archive().c_str(), dest.c_str(), nullptr,
                                                    nullptr) == kavel::extract_result::ok;
                  }),
                  "");
        if (round == 0) expected = snapshot(dest);
        EXPECT_EQ(snapshot(dest), expected);
    }
    // The files, Lib, its six packages, their twelve subdirectories, DLLs,
    // python.exe and the path file.
    EXPECT_EQ(expected.size(), 60u + 1 + 6 + 12 + 3);
}

TEST_F(concurrent, enabling_site_imports_never_loses_the_path_file) {
    install_dir("3.12.6");
    const std::string pth = version_dir("3.12.6") + "/python312._pth";
    const std::string original = "python312.zip\n.\nLib\n\n#import site\n";
    for (int round = 0; round < k_site_import_rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        write_file(pth, original);
        EXPECT_EQ(run_together([&] {
                      kavel_init(root().c_str());
                      for (int call = 0; call < k_calls_per_process; ++call)
                          if (kavel_enable_pip("3.12.6") != 0) return false;
                      return true;
                  }),
                  "");
        EXPECT_EQ(read_file(pth), "python312.zip\n.\nLib\n\nimport site");
        EXPECT_EQ(kavel::test::entries_of(version_dir("3.12.6")),
                  (std::vector<std::string>{"Scripts", "python312._pth"}));
    }
}

// "current" is replaced in one step: activations racing each other all
// succeed, and a reader between them always finds a link to a version.
TEST_F(concurrent, activations_racing_each_other_all_succeed_and_current_never_goes_missing) {
    install_dir("3.12.6");
    install_dir("3.13.0");
    const std::string link = current_link();
    EXPECT_EQ(run_together([&] {
                  kavel_init(root().c_str());
                  for (int call = 0; call < k_activations_per_process; ++call) {
                      if (kavel_use(call % 2 ? "3.12.6" : "3.13.0") != 0) return false;
                      const std::string target = kavel::test::link_text(link);
                      if (target != version_dir("3.12.6") && target != version_dir("3.13.0")) {
                          kavel::test::report_to_parent("current read as \"" + target + "\"\n");
                          return false;
                      }
                  }
                  return true;
              }),
              "");
    EXPECT_EQ(kavel::test::entries_of(root()),
              (std::vector<std::string>{"current", "downloads", "versions"}));
}

// Two mirrors refreshed at once, each process switching between them: every
// list names the releases of the origin it was asked for, and so does each
// origin's cache afterwards. The indexes never share a file on the way.
TEST_F(concurrent, refreshes_of_two_mirrors_at_once_never_mix_their_lists) {
    kavel::test::http_server first;
    kavel::test::http_server second;
    first.serve("/api/v2/downloads/release/", R"([{"name":"Python 3.12.6","pre_release":false}])");
    second.serve("/api/v2/downloads/release/", R"([{"name":"Python 3.13.1","pre_release":false}])");
    const auto list_of = [](const kavel::test::http_server &server, const char *version) {
        const std::string v = version;
        return R"([{"version":")" + v +
               R"(","release_date":"unknown","lts":true,"download_url":")" + server.origin() +
               "/ftp/python/" + v + "/python-" + v + R"(-embed-amd64.zip"}])";
    };
    const std::string first_list = list_of(first, "3.12.6");
    const std::string second_list = list_of(second, "3.13.1");
    const kavel::test::scoped_env mirror("KAVEL_PYTHON_MIRROR", std::nullopt);
    EXPECT_EQ(run_together([&] {
                  kavel_init(root().c_str());
                  for (int call = 0; call < k_refreshes_per_process; ++call) {
                      const bool one = call % 2 == 0;
                      ::setenv("KAVEL_PYTHON_MIRROR", (one ? first : second).origin().c_str(), 1);
                      const std::string listed = kavel_refresh_remote_json();
                      if (listed != (one ? first_list : second_list)) {
                          kavel::test::report_to_parent("listed " + listed + "\n");
                          return false;
                      }
                  }
                  return true;
              }),
              "");
    EXPECT_EQ(read_file(root() + "/" + kavel::release_cache_name(first.origin())), first_list);
    EXPECT_EQ(read_file(root() + "/" + kavel::release_cache_name(second.origin())), second_list);
    EXPECT_EQ(kavel::test::entries_of(root()).size(), 4u);  // the two caches beside the tree
}

}  // namespace
