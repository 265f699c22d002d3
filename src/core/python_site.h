// Addresses on the Python project's web site, or on the mirror that
// KAVEL_PYTHON_MIRROR names.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kavel {

inline constexpr const char *k_mirror_variable = "KAVEL_PYTHON_MIRROR";

// The origin that a KAVEL_PYTHON_MIRROR value names, without final "/"s:
// scheme "http" or "https" (any case), "://", a host (name, IPv4 address or
// bracketed IPv6 address), an optional ":port" (1 to 65535) and an optional
// path prefix. nullopt for anything else: other schemes, user names, a query
// or fragment, blanks or control characters.
std::optional<std::string> parse_mirror_origin(std::string_view value);

// "https://" plus the built-in host.
std::string official_site_origin();

// "https://" plus the built-in host when KAVEL_PYTHON_MIRROR is unset or
// empty; the mirror's origin when it holds a valid one; otherwise "", so
// that every composed address lacks a scheme and host and every transfer
// fails instead of reaching a site the user did not choose.
std::string python_site_origin();

// python_site_origin() when it names a site; otherwise nullopt with the last
// error set to "KAVEL_PYTHON_MIRROR is not a usable origin: <value>", and no
// request may be made.
std::optional<std::string> usable_python_site_origin();

// Where an origin serves the release index.
inline constexpr const char *k_release_index_path = "/api/v2/downloads/release/?format=json";

// The release index: origin + k_release_index_path.
std::string release_index_url();

// The archive address as the release list records it ("download_url"), cut
// to 255 characters; and as an installation downloads it, cut to 511.
inline constexpr std::size_t k_listed_archive_url_size = 256;
inline constexpr std::size_t k_download_archive_url_size = 512;

// origin + "/ftp/python/%s/python-%s-embed-amd64.zip" into out, cut to size - 1.
void format_archive_url(char *out, std::size_t size, const char *version) noexcept;
// The same below a given origin.
void format_archive_url_at(char *out, std::size_t size, const std::string &origin,
                           const char *version) noexcept;

}  // namespace kavel
