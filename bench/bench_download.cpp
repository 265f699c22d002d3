// Downloads the archive of one version through the library's download
// routine, as kavel_install does, and nothing else: the download comparison
// times this program against curl on the same URL.
//
//   KAVEL_PYTHON_MIRROR=http://127.0.0.1:PORT bench_download VERSION OUTPUT
//
// A progress callback is installed because an installation always has one
// (the command shows a progress bar); it only counts.
#include <cstdio>

#include "core/download.h"
#include "core/python_site.h"
#include "core/state.h"

namespace {

void count_report(void *user_data, double, double) {
    ++*static_cast<long *>(user_data);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_download VERSION OUTPUT\n");
        return 2;
    }
    char url[kavel::k_download_archive_url_size];
    kavel::format_archive_url(url, sizeof url, argv[1]);
    long reports = 0;
    if (kavel::http_download_to_file(url, argv[2], count_report, &reports) != 0) {
        std::fprintf(stderr, "bench_download: %s: %s\n", url, kavel::s_last_error);
        return 1;
    }
    return reports > 0 ? 0 : 1;
}
