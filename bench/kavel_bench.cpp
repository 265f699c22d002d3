// In-process costs of the everyday operations, with Google Benchmark.
// Each benchmark builds its own storage root or project directory under
// TMPDIR and removes it afterwards.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "catalogue/release_cache.h"
#include "catalogue/release_index.h"
#include "core/c_handles.h"
#include "core/fs.h"
#include "core/json_text.h"
#include "install/release_signers.h"
#include "install/sigstore_trust_root.h"
#include "install/sigstore_verify.h"
#include "kavel.h"

namespace {

constexpr int k_installed_versions = 256;
constexpr int k_index_releases = 700;  // about what the Python web site lists

class scratch_dir {
   public:
    scratch_dir() {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kavel-bench.XXXXXX";
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~scratch_dir() { kavel::remove_dir_recursive(path_.c_str()); }
    scratch_dir(const scratch_dir &) = delete;
    scratch_dir &operator=(const scratch_dir &) = delete;
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }
    const std::string &path() const { return path_; }

   private:
    std::string path_;
};

void write_file(const std::string &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

std::string version_name(int i) {
    return "3." + std::to_string(8 + i % 6) + "." + std::to_string(i / 6);
}

// A release index as the Python web site serves it: every member a real
// record has, a seventh of the releases Python 2, one in eleven a pre-release.
std::string release_index_text(int releases = k_index_releases) {
    kavel::json index = kavel::json::array();
    unsigned seed = 20241007;
    auto next = [&seed](unsigned bound) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % bound;
    };
    for (int i = 0; i < releases; ++i) {
        const int major = i % 7 ? 3 : 2;
        const bool pre = i % 11 == 0;
        const std::string number = std::to_string(major) + "." + std::to_string(next(14)) + "." +
                                   std::to_string(next(25)) + (pre ? "rc1" : "");
        char date[32];
        std::snprintf(date, sizeof date, "20%02u-%02u-%02uT12:00:00Z", next(25), next(12) + 1,
                      next(28) + 1);
        index.push_back({
            {"name", "Python " + number},
            {"slug", "python-" + number},
            {"version", major},
            {"is_published", true},
            {"is_latest", false},
            {"release_date", date},
            {"pre_release", pre},
            {"release_page", nullptr},
            {"release_notes_url",
             "https://docs.python.org/release/" + number + "/whatsnew/changelog.html"},
            {"show_on_download_page", true},
            {"resource_uri",
             "https://www.python.org/api/v2/downloads/release/" + std::to_string(i) + "/"},
        });
    }
    return index.dump();
}

// The release list that a refresh of that index leaves in the cache, written
// to cache_path by the library itself.
std::string write_release_list(const std::string &cache_path) {
    kavel::refresh_release_cache(release_index_text(), cache_path.c_str());
    std::ifstream in(cache_path, std::ios::binary);
    std::string list((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (list.size() < 1000) throw std::runtime_error("the refresh wrote no release list");
    return list;
}

void BM_list_installed_json_256(benchmark::State &state) {
    scratch_dir root;
    for (int i = 0; i < k_installed_versions; ++i)
        kavel::mkdir_p((root / "versions/" + version_name(i)).c_str());
    symlink((root / "versions/3.12.5").c_str(), (root / "current").c_str());
    kavel_init(root.path().c_str());
    for (auto _ : state) benchmark::DoNotOptimize(kavel_list_installed_json());
    kavel_cleanup();
}
BENCHMARK(BM_list_installed_json_256);

void BM_list_remote_json_fresh_cache(benchmark::State &state) {
    scratch_dir root;
    const std::string list = write_release_list(root / "versions_cache.json");
    kavel_init(root.path().c_str());
    for (auto _ : state) benchmark::DoNotOptimize(kavel_list_remote_json());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * list.size()));
    kavel_cleanup();
}
BENCHMARK(BM_list_remote_json_fresh_cache);

// What any answer from the cache must cost at least: a status query and one
// read of the whole file into memory.
void BM_read_cache_file(benchmark::State &state) {
    scratch_dir root;
    const std::string path = root / "versions_cache.json";
    const std::string list = write_release_list(path);
    for (auto _ : state) {
        struct stat st {};
        stat(path.c_str(), &st);
        kavel::file_handle in(std::fopen(path.c_str(), "rb"));
        kavel::heap_text text(
            static_cast<char *>(std::malloc(static_cast<std::size_t>(st.st_size) + 1)));
        const std::size_t got =
            std::fread(text.get(), 1, static_cast<std::size_t>(st.st_size), in.get());
        text.get()[got] = '\0';
        benchmark::DoNotOptimize(text.get());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * list.size()));
}
BENCHMARK(BM_read_cache_file);

// Building the release list from a downloaded index and storing it as the
// cache: what a refresh costs beyond the transfer. The index of 700 releases
// is today's; ten and a hundred times as many show how the cost grows.
void BM_refresh_release_index(benchmark::State &state) {
    scratch_dir dir;
    const std::string index = release_index_text(static_cast<int>(state.range(0)));
    const std::string cache = dir / "versions_cache.json";
    for (auto _ : state) kavel::refresh_release_cache(index, cache.c_str());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * index.size()));
}
BENCHMARK(BM_refresh_release_index)
    ->Arg(k_index_releases)
    ->Arg(10 * k_index_releases)
    ->Arg(100 * k_index_releases)
    ->Unit(benchmark::kMillisecond);

// A release index served from 127.0.0.1 for as long as the object lives.
class index_server {
   public:
    explicit index_server(std::string body) : body_(std::move(body)) {
        server_.Get("/api/v2/downloads/release/",
                    [this](const httplib::Request &, httplib::Response &res) {
                        res.set_content(body_, "application/json");
                    });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~index_server() {
        server_.stop();
        thread_.join();
    }
    index_server(const index_server &) = delete;
    index_server &operator=(const index_server &) = delete;
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

   private:
    std::string body_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

// The whole call when the cache is a day old: the index is downloaded from a
// local server, filtered, cached and read back.
void BM_list_remote_json_stale_cache(benchmark::State &state) {
    scratch_dir root;
    index_server server(release_index_text());
    setenv("KAVEL_PYTHON_MIRROR", server.origin().c_str(), 1);
    const std::string cache = root / kavel::release_cache_name(server.origin());
    kavel_init(root.path().c_str());
    for (auto _ : state) {
        state.PauseTiming();
        const time_t two_days_ago = time(nullptr) - 2 * 86400;
        const utimbuf stale{two_days_ago, two_days_ago};
        utime(cache.c_str(), &stale);
        state.ResumeTiming();
        benchmark::DoNotOptimize(kavel_list_remote_json());
    }
    kavel_cleanup();
    unsetenv("KAVEL_PYTHON_MIRROR");
}
BENCHMARK(BM_list_remote_json_stale_cache);

// What a signed install adds to its download: the built-in trust root read
// and python.org's bundle for Python-3.12.5.tgz verified against it.
void BM_verify_sigstore_bundle(benchmark::State &state) {
    std::ifstream in(KAVEL_BENCH_BUNDLE, std::ios::binary);
    const std::string bundle((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    const kavel::crypto_api *api = kavel::crypto_api_get();
    if (!api) throw std::runtime_error("libcrypto cannot be loaded");
    kavel::sha256_digest digest{};
    const char *hex = "38dc4e2c261d49c661196066edbfb70fdb16be4a79cc8220c224dfeb5636d405";
    for (std::size_t i = 0; i < digest.size(); ++i)
        digest[i] = static_cast<std::uint8_t>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
    const kavel::release_signer signer = *kavel::release_signer_of("3.12.5");
    for (auto _ : state) {
        const auto root = kavel::load_trust_root(*api);
        if (!root || kavel::verify_sigstore_bundle(*api, bundle, digest, signer, *root))
            throw std::runtime_error("python.org's bundle does not verify");
    }
}
BENCHMARK(BM_verify_sigstore_bundle)->Unit(benchmark::kMillisecond);

struct project_case {
    const char *name;
    const char *python_version;  // nullptr: no such file
    const char *pyproject_tail;  // last line of a 40-line pyproject.toml, or nullptr
    const char *pipfile_tail;    // last line of a 20-line Pipfile, or nullptr
};

void write_project(const scratch_dir &dir, const project_case &c) {
    if (c.python_version) write_file(dir / ".python-version", c.python_version);
    std::string filler;
    for (int i = 0; i < 39; ++i)
        filler += "dependency_" + std::to_string(i) + " = \"^1." + std::to_string(i) + "\"\n";
    if (c.pyproject_tail)
        write_file(dir / "pyproject.toml", "[project]\n" + filler + c.pyproject_tail + "\n");
    if (c.pipfile_tail)
        write_file(dir / "Pipfile",
                   "[packages]\n" + filler.substr(0, filler.size() / 2) + c.pipfile_tail + "\n");
}

void BM_detect_version_from_dir(benchmark::State &state, project_case c) {
    scratch_dir dir;
    write_project(dir, c);
    for (auto _ : state)
        benchmark::DoNotOptimize(kavel_detect_version_from_dir(dir.path().c_str()));
    kavel_cleanup();
}
BENCHMARK_CAPTURE(BM_detect_version_from_dir, python_version,
                  project_case{"python_version", "3.12.6\n", nullptr, nullptr});
BENCHMARK_CAPTURE(BM_detect_version_from_dir, pyproject,
                  project_case{"pyproject", nullptr, "requires-python = \">=3.11\"", nullptr});
BENCHMARK_CAPTURE(BM_detect_version_from_dir, pipfile_only,
                  project_case{"pipfile_only", nullptr, nullptr, "python_version = \"3.11\""});

}  // namespace

BENCHMARK_MAIN();
