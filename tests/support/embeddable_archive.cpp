#include "support/embeddable_archive.h"

#include "support/file_tree.h"
#include "support/package_builder.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace kavel::test {
namespace {

const std::vector<package_entry> &embeddable_archive_entries() {
    static const std::vector<package_entry> entries = {
        {"python.exe", "MZ interpreter"},
        {"python312._pth", "python312.zip\n.\n#import site\n"},
        {"Lib/", ""},
        {"Lib/os.py", "# the os module\n"},
        {"DLLs/", ""},
        {"DLLs/_ssl.pyd", std::string(300000, 'x'), zip_method::stored},
    };
    return entries;
}

}  // namespace

const std::string &embeddable_archive_bytes() {
    static const std::string bytes = package_zip(embeddable_archive_entries());
    return bytes;
}

const std::vector<std::string> &embeddable_archive_files() {
    static const std::vector<std::string> files = [] {
        std::vector<std::string> names;
        for (const package_entry &entry : embeddable_archive_entries())
            if (!entry.name.ends_with("/")) names.push_back(entry.name);
        return names;
    }();
    return files;
}

}  // namespace kavel::test
