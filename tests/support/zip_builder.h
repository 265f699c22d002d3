// ZIP archives for tests, benchmarks and fuzzing seeds, written with libzip.
//
//   zip_builder()
//       .file("python.exe", "MZ...")
//       .directory("DLLs/")
//       .symlink("link", "python.exe")
//       .write(dir / "python-3.12.6-embed-amd64.zip");
//
// Entries are written in the order they were added and names are stored as
// given (no "/" added, nothing normalised), so hostile names can be built.
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace kavel::test {

enum class zip_method { stored, deflated, bzip2 };

class zip_builder {
   public:
    // A file entry. mtime 0 leaves libzip's default, the time of writing.
    zip_builder &file(std::string name, std::string content,
                      zip_method method = zip_method::deflated, std::time_t mtime = 0);
    // A directory entry as zip tools store one: the name ends in "/" (added
    // when missing) and the DOS directory attribute is set.
    zip_builder &directory(std::string name);
    // An entry whose name does not end in "/" and that only its DOS directory
    // attribute marks as a directory.
    zip_builder &dos_directory(std::string name);
    // A symbolic link as Unix zip tools store one: the target as the
    // content, S_IFLNK in the Unix mode of the external attributes.
    zip_builder &symlink(std::string name, std::string target);

    // Writes the archive to path, replacing any file there; throws
    // std::runtime_error on failure. Without entries it writes a bare
    // end-of-central-directory record, since libzip writes no empty archive.
    void write(const std::string &path) const;

   private:
    enum class kind { file, directory, dos_directory, symlink };
    struct entry {
        kind type;
        std::string name;
        std::string content;
        zip_method method;
        std::time_t mtime;
    };
    std::vector<entry> entries_;
};

}  // namespace kavel::test
