// The command reads version requests itself, and the library normalises
// the names it is given. Where the library's name is a release number, the
// command must arrive at the same name, or it would look for one version
// and the library act on another. The library is asked through its public
// behaviour: the version a ".python-version" line names.
#include <gtest/gtest.h>

#include <string>

#include "kavel.h"
#include "specifier.h"
#include "support/file_tree.h"
#include "support/temp_dir.h"
#include "version_request.h"

namespace kavel::cli {
namespace {

using test::temp_dir;
using test::write_file;

// Texts as users and project files write them. Trailing line breaks are
// left out: a ".python-version" line never holds one.
constexpr const char *k_typed_names[] = {
    "3.12.1",
    " v3.12.1",
    "V3",
    "v 3.12",
    "\tv3.12\t",
    "v3.12.6 ",
    "3.12  ",
    "03.12",
    "3.12.6.1",
    "vv3",
    "Version",
    "latest",
    "v",
    "v3.12.x",
    "python3.12",
    "3.13.0rc1",
    "3.12-dev",
    "..",
    "3.12/x",
    ">=3.10",
    "~=3.11",
    "3 .12",
    "v 3 .12",
    "3.12.x",
    "1234567890.1",
    "3.12.6.1.2",
    // Longer than a library name (63 bytes): the library cuts it.
    "3.1234567891234567891234567891234567891234567891234567891234567891234",
};

std::string library_name(const temp_dir &dir, const std::string &typed) {
    write_file(dir / ".python-version", typed + "\n");
    return kavel_detect_version_from_dir(dir.path().c_str());
}

TEST(version_name_drift, the_command_names_what_the_library_names) {
    temp_dir dir;
    for (const char *typed : k_typed_names) {
        SCOPED_TRACE(std::string("'") + typed + "'");
        const std::string library = library_name(dir, typed);
        auto request = version_request::parse(typed);
        const bool library_release = release_components(library).has_value();
        if (library_release) {
            // The library would act on a release number: the command must
            // read the very same one.
            ASSERT_TRUE(request.has_value()) << "the library reads " << library;
            EXPECT_EQ(request->kind(), version_request::form::version);
            EXPECT_EQ(request->text(), library);
        } else if (request && request->kind() == version_request::form::version) {
            // The command reads more forms than the library ("python3.12",
            // "3.12.x"); it then hands the library its own name, never the
            // text as typed, so the name must be one the library keeps.
            const std::string handed = library_name(dir, request->text());
            EXPECT_EQ(handed, request->text());
        }
    }
}

}  // namespace
}  // namespace kavel::cli
