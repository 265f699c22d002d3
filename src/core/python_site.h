// Addresses on the Python project's web site, or on the mirror that
// KAVEL_PYTHON_MIRROR names.
#pragma once

#include <cstddef>
#include <string>

namespace kavel {

// "https://" plus the built-in host, or the mirror origin without a final "/".
std::string python_site_origin();

// The release index: origin + "/api/v2/downloads/release/?format=json".
std::string release_index_url();

// origin + "/ftp/python/%s/python-%s-embed-amd64.zip" into out, cut to size - 1.
void format_archive_url(char *out, std::size_t size, const char *version) noexcept;

}  // namespace kavel
