// Why a call failed: each category provoked by a real failure through the C
// interface, with the system's cause where it gave one, and both emptied
// with the message.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kavel.h"
#include "support/closed_port.h"
#include "support/file_tree.h"
#include "support/http_server.h"
#include "support/message_format.h"
#include "support/scoped_env.h"
#include "support/storage_fixture.h"

namespace {

using kavel::test::format;

class error_category : public kavel::test::storage_fixture {
   protected:
    kavel::test::http_server server;  // answers 404 to everything
};

// One way to make a call fail and what must be readable afterwards. The message is a std::string
// because some rows build it from paths known only at run time.
struct category_case {
    const char *name;
    std::optional<std::string> mirror;  // KAVEL_PYTHON_MIRROR during the call
    // Returns true when the call failed as the row expects. It is a std::function because some
    // rows capture the paths made by the test.
    std::function<bool()> fails;
    int category;
    std::string message;
    // The system's own text for the error, or "" where the library itself refused and no system
    // call failed.
    const char *cause;
};

TEST_F(error_category, each_failure_says_what_kind_it_is_and_the_systems_reason) {
    const std::string file = root() + "/a-file";
    // An ordinary file used where a directory is needed makes the system answer "Not a directory",
    // for root as well, unlike a missing permission.
    kavel::test::write_file(file, "");
    std::string long_root = root();
    while (long_root.size() < 600) long_root += "/long";
    const category_case k_cases[] = {
        {"empty version", std::nullopt, [] { return kavel_uninstall("") != 0; },
         KAVEL_ERROR_INVALID_ARGUMENT, "Version cannot be empty", ""},
        {"unknown path kind", std::nullopt, [] { return kavel_path(99, nullptr)[0] == '\0'; },
         KAVEL_ERROR_INVALID_ARGUMENT, "Unknown path kind: 99", ""},
        {"not installed", std::nullopt, [] { return kavel_uninstall("3.11") != 0; },
         KAVEL_ERROR_NOT_INSTALLED, "Version 3.11 is not installed", ""},
        {"nothing installed", std::nullopt, [] { return kavel_use("latest") != 0; },
         KAVEL_ERROR_NOT_INSTALLED, format("No version is installed in %s", versions_dir().c_str()),
         ""},
        {"HTTP 404", server.origin(), [] { return kavel_install("3.10.1", nullptr, nullptr) != 0; },
         KAVEL_ERROR_HTTP_STATUS, "HTTP response code: 404", ""},
        {"nothing listening", kavel::test::closed_port_origin(),
         [] { return kavel_install("3.10.1", nullptr, nullptr) != 0; }, KAVEL_ERROR_NETWORK,
         "curl failed: Couldn't connect to server", "Couldn't connect to server"},
        {"a root that is a file", std::nullopt,
         [&] { return kavel_init_root(file.c_str(), 0) != 0; }, KAVEL_ERROR_FILE_SYSTEM,
         format("storage root %s is not a writable directory: Not a directory", file.c_str()),
         "Not a directory"},
        {"an environment below a file", std::nullopt,
         [&] { return kavel_create_venv("3.12.6", (file + "/env").c_str()) != 0; },
         KAVEL_ERROR_FILE_SYSTEM, format("Failed to create pyvenv.cfg in %s/env", file.c_str()),
         "Not a directory"},
        {"a mirror of another scheme", "ftp://127.0.0.1:21",
         [] { return kavel_install("3.10.1", nullptr, nullptr) != 0; }, KAVEL_ERROR_CONFIGURATION,
         "KAVEL_PYTHON_MIRROR is not a usable origin: ftp://127.0.0.1:21", ""},
        {"a root too long", std::nullopt,
         [&] { return kavel_init_root(long_root.c_str(), 0) != 0; }, KAVEL_ERROR_CONFIGURATION,
         format("storage root %s is too long: at most 511 bytes", long_root.c_str()), ""},
    };
    for (const auto &c : k_cases) {
        SCOPED_TRACE(c.name);
        // Starting over empties the message, category and cause, so a row cannot pass on what the
        // row before it left behind.
        kavel_init(root().c_str());
        // The environment row needs this version installed. The "nothing installed" row needs it
        // gone again, while "not installed" asks for 3.11 and works beside it.
        install_dir("3.12.6");
        if (c.name == std::string("nothing installed")) kavel_uninstall("3.12.6");
        // Set after the preparation and only for this pass, so the mirror of one row does not
        // reach the next.
        const kavel::test::scoped_env mirror("KAVEL_PYTHON_MIRROR", c.mirror);
        // Fatal, because after a call that succeeded the values below would say nothing about this
        // row.
        ASSERT_TRUE(c.fails());
        EXPECT_EQ(kavel_last_error_category(), c.category);
        EXPECT_EQ(std::string(kavel_last_error()), c.message);
        EXPECT_STREQ(kavel_last_error_cause(), c.cause);
        // Three rows try to install 3.10.1, and none of them may leave an archive behind.
        EXPECT_FALSE(kavel::test::exists(archive("3.10.1")));
    }
}

TEST_F(error_category, is_emptied_with_the_message_by_init_and_cleanup) {
    EXPECT_EQ(kavel_last_error_category(), KAVEL_ERROR_NONE);
    // Taken before anything has failed and kept. The checks below read later texts through this
    // old pointer, which works only if the buffer stays in place.
    const char *cause = kavel_last_error_cause();
    const std::string file = root() + "/a-file";
    kavel::test::write_file(file, "");
    // Both ways of emptying go through the same steps: fail, see the values filled, empty them,
    // see them gone. The second pass also shows that a failure is recorded again after the first.
    for (const auto &empty : std::vector<std::function<void()>>{[&] { kavel_init(root().c_str()); },
                                                                [] { kavel_cleanup(); }}) {
        ASSERT_NE(kavel_init_root(file.c_str(), 0), 0);
        EXPECT_EQ(kavel_last_error_category(), KAVEL_ERROR_FILE_SYSTEM);
        EXPECT_STREQ(cause, "Not a directory");
        EXPECT_STRNE(kavel_last_error(), "");
        empty();
        EXPECT_EQ(kavel_last_error_category(), KAVEL_ERROR_NONE);
        // Compares the addresses, not the texts. A caller may keep the pointer, but must copy the
        // text if it is to survive the next call.
        EXPECT_EQ(kavel_last_error_cause(), cause);  // the same buffer, emptied
        EXPECT_STREQ(cause, "");
        EXPECT_STREQ(kavel_last_error(), "");
    }
}

// A success leaves the category and cause of an earlier failure, as it
// leaves its message.
TEST_F(error_category, a_success_leaves_them_as_the_message) {
    EXPECT_NE(kavel_uninstall("3.11"), 0);
    install_dir("3.12.6");
    EXPECT_EQ(kavel_use("3.12.6"), 0);
    // The values still describe the failed kavel_uninstall, although kavel_use succeeded since.
    // Whether a call failed must be read from its return value; these only say why.
    EXPECT_EQ(kavel_last_error_category(), KAVEL_ERROR_NOT_INSTALLED);
    EXPECT_STREQ(kavel_last_error(), "Version 3.11 is not installed");
}

}  // namespace
