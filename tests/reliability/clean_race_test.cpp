// kavel_clean_json in one process while installs run in others, on one
// storage root: an install holds the archive it checks and unpacks, so a
// clean never takes it away meanwhile, and an install never fails for it.
#include <gtest/gtest.h>

#include <string>

#include "kavel.h"
#include "support/child_pipe.h"
#include "support/fault_child.h"
#include "support/fault_fixture.h"
#include "support/file_tree.h"
#include "support/http_server.h"

namespace {

using kavel::test::child_end;
using kavel::test::forked_child;

constexpr int k_rounds = 30;
// A bound on the cleaner, far beyond what one install takes.
constexpr int k_max_cleans = 200000;

class clean_racing_installs : public kavel::test::fault_storage {};

TEST_F(clean_racing_installs, never_makes_an_install_fail) {
    const std::string body = kavel::test::package_zip();
    // Where a clean took the kept archive before the install held it, the
    // install downloads it again.
    kavel::test::http_server server;
    server.serve(kavel::test::k_archive_url_path, body);
    server.use_as_python_mirror(environment);

    for (int round = 0; round < k_rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        kavel_uninstall("3.12.6");
        kavel::test::write_file(archive(), body);

        kavel::test::stop_signal stop;
        forked_child cleaner([&] {
            stop.listen();
            kavel_init(root().c_str());
            for (int i = 0; i < k_max_cleans && !stop.stopped(); ++i)
                if (std::string(kavel_clean_json(KAVEL_CLEAN_ALL_ARCHIVES)) == "null") return 1;
            return 0;
        });
        forked_child installer([&] {
            stop.listen();
            kavel_init(root().c_str());
            if (kavel_install("3.12.6", nullptr, nullptr) == 0) return 0;
            kavel::test::report_to_parent(kavel_last_error());
            return 1;
        });
        const auto installed = installer.wait();
        stop.stop();
        const auto cleaned = cleaner.wait();

        EXPECT_EQ(installed.how, child_end::exited);
        EXPECT_EQ(installed.code, 0) << installed.report;
        EXPECT_EQ(cleaned.how, child_end::exited);
        EXPECT_EQ(cleaned.code, 0);
        expect_package_installed();
    }
}

}  // namespace
