// Processes making temporary entries while others sweep away leftovers in
// the same directory, as installs and cleans do in one storage root: a
// remover may claim a directory in the moment between its mkdir and its
// maker's lock, but a maker never loses an entry it holds, and never takes
// another's for its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "core/temporary_name.h"
#include "support/fault_child.h"
#include "support/temp_dir.h"

namespace {

using kavel::temporary_kind;
using kavel::test::child_end;
using kavel::test::forked_child;
using kavel::test::report_to_parent;

constexpr int k_makers = 4;
constexpr int k_removers = 3;
constexpr int k_entries_per_maker = 300;
constexpr int k_sweeps_per_remover = 1500;

// Makes entries one after another, works in each, checks it is still the
// one made, and removes it. 0, or 1 with what went wrong reported.
int make_entries(const std::string &dir, temporary_kind kind) {
    for (int i = 0; i < k_entries_per_maker; ++i) {
        kavel::temporary_entry entry;
        if (!entry.create(dir, "3.12.6", kind)) {
            report_to_parent("cannot make an entry\n");
            return 1;
        }
        const bool directory = kind == temporary_kind::directory;
        const int inside = directory ? ::openat(entry.fd(), "python.exe",
                                                O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)
                                     : ::dup(entry.fd());
        struct stat held, named;
        const bool whole =
            inside >= 0 && ::write(inside, "MZ", 2) == 2 && ::fstat(entry.fd(), &held) == 0 &&
            ::lstat(entry.path().c_str(), &named) == 0 && held.st_ino == named.st_ino;
        if (inside >= 0) ::close(inside);
        if (!whole) {
            report_to_parent("lost " + entry.path() + "\n");
            return 1;
        }
        if (directory) ::unlinkat(entry.fd(), "python.exe", 0);
        const int removed =
            directory ? ::rmdir(entry.path().c_str()) : ::unlink(entry.path().c_str());
        if (removed != 0) {
            report_to_parent("cannot remove " + entry.path() + "\n");
            return 1;
        }
    }
    return 0;
}

TEST(temporary_names_raced, makers_keep_what_they_hold_while_removers_sweep) {
    for (const temporary_kind kind : {temporary_kind::directory, temporary_kind::file}) {
        SCOPED_TRACE(kind == temporary_kind::directory ? "directories" : "files");
        const kavel::test::temp_dir dir;
        std::vector<std::unique_ptr<forked_child>> makers, removers;
        for (int i = 0; i < k_removers; ++i)
            removers.push_back(std::make_unique<forked_child>([&] {
                for (int sweep = 0; sweep < k_sweeps_per_remover; ++sweep)
                    kavel::remove_abandoned_temporaries(dir.path(), "");
                return 0;
            }));
        for (int i = 0; i < k_makers; ++i)
            makers.push_back(
                std::make_unique<forked_child>([&] { return make_entries(dir.path(), kind); }));
        for (auto &maker : makers) {
            const auto outcome = maker->wait();
            EXPECT_EQ(outcome.how, child_end::exited);
            EXPECT_EQ(outcome.code, 0) << outcome.report;
        }
        for (auto &remover : removers) EXPECT_EQ(remover->wait().how, child_end::exited);
    }
}

}  // namespace
