/*
 * Prepares storage for fault tests and reads its state back in forms that can be compared.
 * Downloads point at a closed port from the start, so a test that needs one must set the mirror to
 * its own server afterwards.
 */
#include "support/fault_fixture.h"

#include <sys/stat.h>

#include <filesystem>

#include "support/closed_port.h"
#include "support/file_tree.h"
#include "support/http_server.h"
#include "support/noisy_bytes.h"
#include "support/storage_paths.h"
#include "support/temp_dir.h"

namespace kavel::test {

tree_snapshot snapshot(const std::string &root) {
    namespace fs = std::filesystem;
    tree_snapshot paths;
    // Links are tested first because is_directory() follows them and would record a link to a
    // directory as "dir".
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

std::vector<std::string> fault_storage::staged() const {
    const std::string staging = staging_root(root());
    // A missing staging directory counts as an empty one.
    return exists(staging) ? entries_of(staging) : std::vector<std::string>{};
}

bool fault_storage::current_resolves() const {
    struct stat status;
    // stat follows the link, so a dangling one gives false.
    return ::stat(current_link().c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

void fault_storage::SetUp() {
    storage_fixture::SetUp();
    use_closed_port_mirror(environment);
}

}  // namespace kavel::test
