#include "support/fault_fixture.h"

#include <unistd.h>

#include <filesystem>

#include "support/file_tree.h"
#include "support/http_server.h"
#include "support/noisy_bytes.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace kavel::test {

const std::map<std::string, std::string> &package_files() {
    static const std::map<std::string, std::string> files = {
        {"python.exe", "MZ launcher"},   {"python312.dll", noisy_bytes(1 << 20)},
        {"python312.zip", "PK library"}, {"python312._pth", "python312.zip\n.\n#import site\n"},
        {"LICENSE.txt", "license"},      {"DLLs/_ctypes.pyd", "pyd"},
    };
    return files;
}

std::string package_zip() {
    zip_builder builder;
    builder.directory("DLLs/");
    for (const auto &[name, content] : package_files()) builder.file(name, content);
    const temp_dir dir;
    builder.write(dir / "package.zip");
    return read_file(dir / "package.zip");
}

tree_snapshot snapshot(const std::string &root) {
    namespace fs = std::filesystem;
    tree_snapshot paths;
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = fs::relative(entry.path(), root).string();
        if (entry.is_symlink())
            paths[relative] = "link -> " + fs::read_symlink(entry.path()).string();
        else if (entry.is_directory())
            paths[relative] = "dir";
        else
            paths[relative] = read_file(entry.path().string());
    }
    return paths;
}

void fault_storage::SetUp() {
    storage_fixture::SetUp();
    const std::string unreachable = "http://127.0.0.1:" + std::to_string(closed_local_port());
    ::setenv("KAVEL_PYTHON_MIRROR", unreachable.c_str(), 1);
}

void fault_storage::TearDown() {
    ::unsetenv("KAVEL_PYTHON_MIRROR");
    storage_fixture::TearDown();
}

void fault_storage::expect_package_installed(const std::string &version) const {
    for (const auto &[name, content] : package_files()) {
        if (name.ends_with("._pth")) continue;
        EXPECT_EQ(read_file(version_dir(version) + "/" + name), content) << name;
    }
    EXPECT_EQ(read_file(version_dir(version) + "/python312._pth"), "python312.zip\n.\nimport site");
    EXPECT_TRUE(std::filesystem::is_directory(version_dir(version) + "/Scripts"));
}

}  // namespace kavel::test
