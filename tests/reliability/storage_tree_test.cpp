// A storage tree in shapes the library did not leave it in: a "current" link
// whose target is gone, and a versions directory with more entries than the
// installed list holds. Every operation still answers, and nothing is lost.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "core/json_text.h"
#include "kavel.h"
#include "support/fault_fixture.h"
#include "support/file_tree.h"
#include "support/message_format.h"

namespace {

using kavel::json;
using kavel::test::exists;
using kavel::test::format;
using kavel::test::write_file;
namespace fs = std::filesystem;

class storage_tree : public kavel::test::fault_storage {
   protected:
    void point_current_at(const std::string &target) const {
        ::unlink(current_link().c_str());
        ASSERT_EQ(::symlink(target.c_str(), current_link().c_str()), 0);
    }
    static json installed() { return json::parse(kavel_list_installed_json()); }
    static std::string marked_current(const json &list) {
        for (const auto &row : list)
            if (row["current"] == true) return row["version"];
        return "";
    }
};

TEST_F(storage_tree, a_current_link_pointing_at_nothing_names_its_version_and_is_replaced_cleanly) {
    install_dir("3.11.9");
    point_current_at(version_dir("3.12.6"));

    EXPECT_STREQ(kavel_get_current_version(), "3.12.6");
    const json list = installed();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(marked_current(list), "");
    const std::string venv = root() + "/envs/of-nothing";
    EXPECT_EQ(kavel_create_venv(nullptr, venv.c_str()), -1);
    EXPECT_LAST_ERROR("Python version 3.12.6 is not installed at %s",
                      version_dir("3.12.6").c_str());
    EXPECT_FALSE(exists(venv));

    // Installing the missing version brings the link back to life.
    write_file(archive(), kavel::test::package_zip());
    ASSERT_EQ(kavel_install("3.12.6", nullptr, nullptr), 0) << kavel_last_error();
    EXPECT_EQ(marked_current(installed()), "3.12.6");

    // Uninstalling a version that was removed by hand drops the link and
    // says the version is not installed; the others stay.
    point_current_at(version_dir("3.10.1"));
    EXPECT_EQ(kavel_uninstall("3.10.1"), -1);
    EXPECT_LAST_ERROR("Version %s is not installed", "3.10.1");
    EXPECT_FALSE(exists(current_link()));
    EXPECT_TRUE(fs::is_directory(version_dir("3.11.9")));
    EXPECT_TRUE(fs::is_directory(version_dir("3.12.6")));

    // Activation replaces a dangling link.
    point_current_at(root() + "/nowhere/3.9.0");
    ASSERT_EQ(kavel_use("3.11.9"), 0) << kavel_last_error();
    EXPECT_EQ(fs::read_symlink(current_link()), version_dir("3.11.9"));
    EXPECT_EQ(marked_current(installed()), "3.11.9");
}

TEST_F(storage_tree, more_than_256_versions_list_the_first_256_and_every_one_stays_usable) {
    constexpr int k_versions = 300;
    std::set<std::string> all;
    for (int i = 0; i < k_versions; ++i) {
        all.insert(format("3.%d.0", i));
        install_dir(format("3.%d.0", i));
    }
    write_file(versions_dir() + "/a-file", "not a version");
    ASSERT_EQ(::symlink("/nonexistent", (versions_dir() + "/dangling").c_str()), 0);

    const json list = installed();
    ASSERT_EQ(list.size(), 256u);
    std::set<std::string> listed;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string name = list[i]["version"];
        EXPECT_TRUE(all.count(name)) << name;
        listed.insert(name);
        if (i > 0) {
            const std::string newer = list[i - 1]["version"];
            EXPECT_GE(kavel_semver_compare(newer.c_str(), name.c_str()), 0);
        }
    }
    EXPECT_EQ(listed.size(), 256u);

    ASSERT_EQ(kavel_use("latest"), 0) << kavel_last_error();
    EXPECT_EQ(kavel_get_current_version(), list[0]["version"].get<std::string>());

    // The versions left out of the list are still there to use and remove.
    std::vector<std::string> unlisted;
    std::set_difference(all.begin(), all.end(), listed.begin(), listed.end(),
                        std::back_inserter(unlisted));
    ASSERT_EQ(unlisted.size(), static_cast<std::size_t>(k_versions - 256));
    ASSERT_EQ(kavel_use(unlisted[0].c_str()), 0) << kavel_last_error();
    EXPECT_EQ(kavel_get_current_version(), unlisted[0]);
    ASSERT_EQ(kavel_uninstall(unlisted[1].c_str()), 0) << kavel_last_error();
    EXPECT_FALSE(exists(version_dir(unlisted[1])));

    write_file(archive(), kavel::test::package_zip());
    ASSERT_EQ(kavel_install("3.12.6", nullptr, nullptr), 0) << kavel_last_error();
    expect_package_installed();
    EXPECT_EQ(installed().size(), 256u);
    EXPECT_EQ(fs::read_symlink(root() + "/current"), version_dir(unlisted[0]));
}

}  // namespace
