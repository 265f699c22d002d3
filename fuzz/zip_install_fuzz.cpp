// A whole ZIP archive of any bytes, found in the downloads directory and
// unpacked by kavel_install. Checks: nothing lands outside the version
// directory (the storage tree keeps only its own entries, a file and a
// directory beside the storage root stay as they were); the version
// directory holds only regular files and directories, never a link, and no
// set-id bits; the archive file is left byte for byte; a failure reports
// "miniz failed to open zip archive: %s" (and the version directory is gone)
// or "Failed to extract: %s" with a path inside the version directory; and
// the progress reports rise strictly within (0, 100] with speed 0.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "kavel.h"

namespace {

using kavel::fuzz::violated;
namespace fs = std::filesystem;

// Each file an archive unpacks to is bounded, so that a bomb among the inputs
// fails with a write error instead of filling the disk; the unpacker's own
// total bound is far above what fuzzing should write.
constexpr rlim_t k_file_size_limit = rlim_t{64} << 20;
constexpr const char *k_outside_text = "the user's own file";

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

void point_downloads_at_a_closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        violated("a local port can be found");
    ::close(fd);
    const std::string origin = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    ::setenv("KAVEL_PYTHON_MIRROR", origin.c_str(), 1);
}

const setting &the_setting() {
    static const setting s = [] {
        point_downloads_at_a_closed_port();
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

bool starts_with(const std::string &text, const std::string &prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

void check_outside(const setting &s) {
    std::string text;
    if (!kavel::fuzz::read_bytes(s.outside_file, text) || text != k_outside_text)
        violated("the file beside the root is untouched");
    if (!fs::is_empty(s.outside_dir)) violated("the directory beside the root stays empty");
    for (const auto &entry : fs::directory_iterator(kavel::fuzz::scratch_dir()))
        if (entry.path() != s.root && entry.path() != s.outside_file && entry.path() != s.outside_dir)
            violated("nothing appears beside the root", entry.path().string());

    const std::vector<fs::path> tree = {s.root + "/versions", s.root + "/downloads", s.archive};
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
    const std::string bytes(reinterpret_cast<const char *>(data), size);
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

    kavel_cleanup();
    std::error_code ignored;
    fs::remove_all(s.root, ignored);
    return 0;
}
