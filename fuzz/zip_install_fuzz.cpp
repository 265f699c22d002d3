// A whole ZIP archive, found in the downloads directory and unpacked by
// kavel_install. The input is either the archive's bytes, or (first byte
// odd) a list of entries made into a well-formed archive with true CRCs, so
// that the fuzzer reaches the unpacking of any names and kinds of entry, not
// only the archive reader. Checks: nothing lands outside the version
// directory (the storage tree keeps only its own entries, a file and a
// directory beside the storage root stay as they were); the version
// directory holds only regular files and directories, never a link, and no
// set-id bits; the archive file is left byte for byte; a failure reports
// "miniz failed to open zip archive: %s" or "Failed to extract: %s" with a
// path inside the version directory, and the version directory is gone; and
// the progress reports rise strictly within (0, 100] with speed 0. For a
// well-formed archive that installs: every file unpacked is the last file
// entry for its path, with that entry's content, and mode 0755 exactly when
// its path contains "python".
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz_support.h"
#include "install/entry_name.h"
#include "kavel.h"
#include "support/fault_zip.h"

namespace {

using kavel::fuzz::violated;
namespace fs = std::filesystem;

// Each file an archive unpacks to is bounded, so that a bomb among the inputs
// fails with a write error instead of filling the disk; the unpacker's own
// total bound is far above what fuzzing should write.
constexpr rlim_t k_file_size_limit = rlim_t{64} << 20;
constexpr const char *k_outside_text = "the user's own file";

std::error_code &ignored_error() {
    static std::error_code code;
    return code;
}

struct progress_log {
    std::vector<double> percents;
    bool bad_speed = false;
    static void record(void *self, double percent, double speed) {
        auto *log = static_cast<progress_log *>(self);
        log->percents.push_back(percent);
        if (speed != 0.0) log->bad_speed = true;
    }
};

struct setting {
    std::string root;
    std::string version_dir;
    std::string archive;
    std::string outside_file;
    std::string outside_dir;
};

const setting &the_setting() {
    static const setting s = [] {
        // Downloads fail at once, locally.
        kavel::test::use_closed_port_mirror(kavel::fuzz::process_environment());
        const rlimit limit{k_file_size_limit, k_file_size_limit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::signal(SIGXFSZ, SIG_IGN);
        const std::string &base = kavel::fuzz::scratch_dir();
        setting made;
        made.root = base + "/root";
        made.version_dir = made.root + "/versions/3.12.6";
        made.archive = made.root + "/downloads/python-3.12.6-embed-amd64.zip";
        made.outside_file = base + "/outside.txt";
        made.outside_dir = base + "/outside";
        kavel::fuzz::write_bytes(made.outside_file, k_outside_text);
        fs::create_directories(made.outside_dir);
        return made;
    }();
    return s;
}

enum entry_kind : std::uint8_t { file, directory, link, set_id, dos_directory, kinds };

// The archive that the entries of the input describe, and for each path
// beneath the version directory the content its last file entry leaves.
struct built_archive {
    std::string bytes;
    std::map<std::string, std::string> files;
};

built_archive build_archive(kavel::fuzz::input_reader &input) {
    constexpr std::size_t k_max_entries = 64;
    constexpr std::size_t k_max_name = 512;  // well below the 2047-byte destination
    std::vector<kavel::test::raw_entry> entries;
    built_archive built;
    while (!input.empty() && entries.size() < k_max_entries) {
        const auto kind = static_cast<entry_kind>(input.byte() % kinds);
        std::string name(input.piece(false).substr(0, k_max_name));
        for (char &c : name)
            if (c == '\0') c = '_';  // the reader's names end at a NUL
        const std::string content(input.piece(false));
        if (kind == directory && (name.empty() || name.back() != '/')) name += '/';
        auto entry = kind == link
                         ? kavel::test::symlink_entry(name, content)
                         : kavel::test::stored_entry(name, kind == directory ? "" : content);
        if (kind == set_id)
            entry.external_attributes = static_cast<std::uint32_t>(S_IFREG | 06755) << 16;
        if (kind == dos_directory) entry.external_attributes = 0x10;
        // Where the entry lands: "a/./b" and "a//b" are a/b on disk.
        const std::string path = kavel::sanitize_entry_name(name);
        if (!path.empty() && path.back() != '/' && kind != directory && kind != dos_directory)
            built.files[fs::path(path).lexically_normal().string()] = entry.data;
        entries.push_back(std::move(entry));
    }
    built.bytes = kavel::test::raw_zip(entries);
    return built;
}

// After a successful install of a well-formed archive.
void check_unpacked(const setting &s, const built_archive &built) {
    for (const auto &entry : fs::recursive_directory_iterator(s.version_dir)) {
        if (!entry.is_regular_file(ignored_error())) continue;
        const std::string path = fs::relative(entry.path(), s.version_dir).string();
        if (path.find('/') == std::string::npos && path.ends_with("._pth")) continue;  // edited
        const auto expected = built.files.find(path);
        if (expected == built.files.end())
            violated("every file unpacked comes from an entry", path);
        std::string content;
        if (!kavel::fuzz::read_bytes(entry.path().string(), content) || content != expected->second)
            violated("a file holds its last entry's content", path);
        struct stat status {};
        ::lstat(entry.path().c_str(), &status);
        const bool executable = entry.path().string().find("python") != std::string::npos;
        if ((status.st_mode & 0111) != (executable ? 0111u : 0u))
            violated("only files whose path holds python are executable", path);
    }
}

bool starts_with(const std::string &text, const std::string &prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

void check_outside(const setting &s) {
    std::string text;
    if (!kavel::fuzz::read_bytes(s.outside_file, text) || text != k_outside_text)
        violated("the file beside the root is untouched");
    if (!fs::is_empty(s.outside_dir)) violated("the directory beside the root stays empty");
    for (const auto &entry : fs::directory_iterator(kavel::fuzz::scratch_dir()))
        if (entry.path() != s.root && entry.path() != s.outside_file &&
            entry.path() != s.outside_dir)
            violated("nothing appears beside the root", entry.path().string());

    // The staging directory stays, empty, for the installs that may use it.
    const std::vector<fs::path> tree = {s.root + "/versions", s.root + "/downloads", s.archive,
                                        s.root + "/staging"};
    for (const auto &entry : fs::recursive_directory_iterator(s.root)) {
        const std::string path = entry.path().string();
        if (path == s.version_dir || starts_with(path, s.version_dir + "/")) continue;
        if (std::find(tree.begin(), tree.end(), entry.path()) == tree.end())
            violated("the storage tree keeps only its own entries", path);
    }
}

void check_version_dir(const setting &s) {
    if (!fs::exists(fs::symlink_status(s.version_dir))) return;
    if (!fs::is_directory(fs::symlink_status(s.version_dir)))
        violated("the version directory is a directory");
    for (const auto &entry : fs::recursive_directory_iterator(s.version_dir)) {
        struct stat status {};
        if (::lstat(entry.path().c_str(), &status) != 0) violated("entries can be examined");
        if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode))
            violated("only files and directories are unpacked", entry.path().string());
        if ((status.st_mode & 07000) != 0) violated("no set-id bits", entry.path().string());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const setting &s = the_setting();
    kavel::fuzz::input_reader input(data, size);
    const bool well_formed = size > 0 && (data[0] & 1) != 0;
    built_archive built;
    if (well_formed) {
        input.byte();
        built = build_archive(input);
    }
    const std::string bytes =
        well_formed ? built.bytes : std::string(reinterpret_cast<const char *>(data), size);
    kavel_init(s.root.c_str());
    kavel::fuzz::write_bytes(s.archive, bytes);

    progress_log log;
    const int result = kavel_install("3.12.6", &progress_log::record, &log);
    const std::string error = kavel_last_error();

    if (result != 0 && result != -1) violated("the result is 0 or -1");
    if (result == -1) {
        if (error == "miniz failed to open zip archive: " + s.archive) {
            if (fs::exists(fs::symlink_status(s.version_dir)))
                violated("an archive that cannot be opened leaves no version directory");
        } else if (!starts_with(error, "Failed to extract: " + s.version_dir + "/")) {
            violated("a failure says what failed", error);
        } else if (fs::exists(fs::symlink_status(s.version_dir))) {
            violated("a failed extraction leaves no version directory");
        }
    }
    std::string archive;
    if (!kavel::fuzz::read_bytes(s.archive, archive) || archive != bytes)
        violated("the archive file is left as it was");
    check_outside(s);
    check_version_dir(s);
    for (std::size_t i = 0; i < log.percents.size(); ++i)
        if (log.percents[i] <= 0.0 || log.percents[i] > 100.0 ||
            (i > 0 && log.percents[i] <= log.percents[i - 1]))
            violated("progress rises within (0, 100]");
    if (log.bad_speed) violated("unpacking reports speed 0");
    if (well_formed && result == 0) check_unpacked(s, built);

    kavel_cleanup();
    std::error_code ignored;
    fs::remove_all(s.root, ignored);
    return 0;
}
