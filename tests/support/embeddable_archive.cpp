/*
 * Writes a small zip to a scratch directory, reads it back and hands out the bytes and the file
 * names as shared statics. The name list repeats the file entries of the builder by hand, without
 * the directories, so both must change together.
 */
#include "support/embeddable_archive.h"

#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace kavel::test {

const std::string &embeddable_archive_bytes() {
    static const std::string bytes = [] {
        temp_dir scratch;
        // The large entry is stored because 300000 equal letters would deflate to very little.
        zip_builder()
            .file("python.exe", "MZ interpreter")
            .file("python312._pth", "python312.zip\n.\n#import site\n")
            .directory("Lib/")
            .file("Lib/os.py", "# the os module\n")
            .directory("DLLs/")
            .file("DLLs/_ssl.pyd", std::string(300000, 'x'), zip_method::stored)
            .write(scratch / "a.zip");
        return read_file(scratch / "a.zip");
    }();
    return bytes;
}

const std::vector<std::string> &embeddable_archive_files() {
    static const std::vector<std::string> files = {"python.exe", "python312._pth", "Lib/os.py",
                                                   "DLLs/_ssl.pyd"};
    return files;
}

}  // namespace kavel::test
