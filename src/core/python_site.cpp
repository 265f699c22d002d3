#include "python_site.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#ifndef KAVEL_PYTHON_HOST
#error "KAVEL_PYTHON_HOST is set by the build"
#endif

namespace kavel {

std::string python_site_origin() {
    std::string origin = "https://" KAVEL_PYTHON_HOST;
    if (const char *mirror = std::getenv("KAVEL_PYTHON_MIRROR"); mirror && mirror[0] != '\0') {
        origin = mirror;
        while (!origin.empty() && origin.back() == '/') origin.pop_back();
    }
    return origin;
}

std::string release_index_url() {
    return python_site_origin() + "/api/v2/downloads/release/?format=json";
}

void format_archive_url(char *out, std::size_t size, const char *version) noexcept {
    try {
        const std::string origin = python_site_origin();
        std::snprintf(out, size, "%s/ftp/python/%s/python-%s-embed-amd64.zip", origin.c_str(),
                      version, version);
    } catch (...) {
        if (size > 0) out[0] = '\0';
    }
}

}  // namespace kavel
