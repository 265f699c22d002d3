/*
 * Turns a list of entries into a zip builder or the bytes of an archive, and checks an installed
 * directory against the default list, so that one list serves as both input and expectation.
 */
#include "support/package_builder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/file_tree.h"
#include "support/noisy_bytes.h"
#include "support/temp_dir.h"

namespace kavel::test {

const std::vector<package_entry> &package_entries() {
    // Built once and kept until the program ends, so the returned reference stays valid.
    static const std::vector<package_entry> entries = {
        {"python.exe", "MZ launcher"},
        {"python312.dll", noisy_bytes(1 << 20)},
        {"python312.zip", "PK library", zip_method::stored},
        {"python312._pth",
         "python312.zip\n.\n\n# Uncomment to run site.main() automatically\n#import site\n"},
        {"LICENSE.txt", "license"},
        {"DLLs/", ""},
        {"DLLs/_ctypes.pyd", "pyd"},
    };
    return entries;
}

zip_builder package(const std::vector<package_entry> &entries) {
    zip_builder builder;
    for (const package_entry &entry : entries) {
        // A directory entry's content and method are ignored.
        if (entry.name.ends_with("/"))
            builder.directory(entry.name);
        else
            builder.file(entry.name, entry.content, entry.method);
    }
    return builder;
}

std::string zip_bytes(const zip_builder &builder) {
    const temp_dir scratch;
    builder.write(scratch / "package.zip");
    // The bytes are read into the result before scratch goes out of scope and its directory is
    // removed.
    return read_file(scratch / "package.zip");
}

std::string package_zip(const std::vector<package_entry> &entries) {
    return zip_bytes(package(entries));
}

void expect_package_installed(const std::string &version_dir) {
    for (const package_entry &entry : package_entries()) {
        // Directories have no content to compare, and the path file is changed by the install, so
        // it is compared below with k_package_pth_enabled instead.
        if (entry.name.ends_with("/") || entry.name.ends_with("._pth")) continue;
        EXPECT_EQ(read_file(version_dir + "/" + entry.name), entry.content) << entry.name;
    }
    EXPECT_EQ(read_file(version_dir + "/python312._pth"), k_package_pth_enabled);
    EXPECT_TRUE(std::filesystem::is_directory(version_dir + "/Scripts"));
    struct stat status {};
    ASSERT_EQ(::stat((version_dir + "/python.exe").c_str(), &status), 0);
    // The mask keeps the setuid, setgid and sticky bits, so python.exe must be exactly 0755.
    EXPECT_EQ(status.st_mode & 07777, 0755u);
    ASSERT_EQ(::stat((version_dir + "/LICENSE.txt").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0111, 0u);
}

}  // namespace kavel::test
