/*
 * Decides which site Python downloads come from and builds the URLs on it. A mirror named in the
 * environment replaces the built-in host once parse_mirror_origin has accepted it; a refused one
 * turns into an empty origin. The URL functions do not report that case, so
 * usable_python_site_origin, which records the error, should succeed before they are used. The
 * environment is read afresh on each call, and nothing is cached.
 */
#include "core/python_site.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/state.h"

#ifndef KAVEL_PYTHON_HOST
#error "KAVEL_PYTHON_HOST is set by the build"
#endif

namespace kavel {

namespace {

constexpr long k_max_port = 65535;

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Folds ASCII letters only, so the result does not depend on the locale.
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool is_host_name(std::string_view host) {
    if (host.empty()) return false;
    for (char c : host)
        if (!is_ascii_alnum(c) && c != '-' && c != '.' && c != '_') return false;
    return true;
}

bool is_ipv6_literal(std::string_view host) {
    // Three characters are the least that leave something between the brackets. Only the character
    // set is checked, not the grammar of the address.
    if (host.size() < 3 || host.front() != '[' || host.back() != ']') return false;
    for (char c : host.substr(1, host.size() - 2))
        if (!is_hex_digit(c) && c != ':' && c != '.') return false;
    return true;
}

bool is_port(std::string_view port) {
    // Five digits at most keep value within 99999, so it cannot overflow before the range test.
    // Leading zeros pass: "00080" counts as 80.
    if (port.empty() || port.size() > 5) return false;
    long value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return value >= 1 && value <= k_max_port;
}

// Path characters of a URL, percent escapes included; no query or fragment.
bool is_path_prefix(std::string_view path) {
    for (std::size_t i = 0; i < path.size(); ++i) {
        const char c = path[i];
        if (c == '%') {
            // Both digits must lie inside the path, so "%4" at its end is refused while "%41"
            // passes and is stepped over whole.
            if (i + 2 >= path.size() || !is_hex_digit(path[i + 1]) || !is_hex_digit(path[i + 2]))
                return false;
            i += 2;
        } else if (!is_ascii_alnum(c) && !std::strchr("/-._~!$&'()*+,;=:@", c)) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<std::string> parse_mirror_origin(std::string_view value) {
    const std::size_t scheme_end = value.find("://");
    if (scheme_end == std::string_view::npos) return std::nullopt;
    const std::string_view scheme = value.substr(0, scheme_end);
    if (!equals_ignoring_case(scheme, "http") && !equals_ignoring_case(scheme, "https"))
        return std::nullopt;

    const std::string_view rest = value.substr(scheme_end + 3);
    // find gives npos, the largest size_t, when there is no "/"; the minimum is then the whole
    // length and path is empty.
    const std::size_t path_start = std::min(rest.find('/'), rest.size());
    const std::string_view authority = rest.substr(0, path_start);
    std::string_view path = rest.substr(path_start);

    // The port follows the last ":" outside an IPv6 literal's brackets.
    const std::size_t bracket = authority.rfind(']');
    const std::size_t colon = authority.rfind(':');
    std::string_view host = authority;
    // In "[::1]:8080" the last colon (5) lies after the bracket (4), so 8080 is the port. In
    // "[::1]" it lies before (2), and the whole authority stays the host.
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
        if (!is_port(authority.substr(colon + 1))) return std::nullopt;
        host = authority.substr(0, colon);
    }
    if (!is_host_name(host) && !is_ipv6_literal(host)) return std::nullopt;
    if (!is_path_prefix(path)) return std::nullopt;

    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    return std::string(value.substr(0, scheme_end + 3)) + std::string(authority) +
           std::string(path);
}

std::string official_site_origin() {
    return "https://" KAVEL_PYTHON_HOST;
}

std::string python_site_origin() {
    const char *mirror = std::getenv(k_mirror_variable);
    if (!mirror || mirror[0] == '\0') return official_site_origin();
    // A refused mirror gives an empty string rather than the official origin, which is how
    // usable_python_site_origin recognises it.
    return parse_mirror_origin(mirror).value_or(std::string());
}

std::optional<std::string> usable_python_site_origin() {
    std::string origin = python_site_origin();
    if (!origin.empty()) return origin;
    set_error(error_category::configuration, "KAVEL_PYTHON_MIRROR is not a usable origin: %s",
              std::getenv(k_mirror_variable));
    return std::nullopt;
}

std::string release_index_url() {
    return python_site_origin() + k_release_index_path;
}

void format_archive_url_at(char *out, std::size_t size, const std::string &origin,
                           const char *version) noexcept {
    // The version goes in twice, as directory and in the file name: 3.12.1 gives
    // /ftp/python/3.12.1/python-3.12.1-embed-amd64.zip. A result longer than the buffer is cut,
    // still terminated.
    std::snprintf(out, size, "%s/ftp/python/%s/python-%s-embed-amd64.zip", origin.c_str(), version,
                  version);
}

void format_archive_url(char *out, std::size_t size, const char *version) noexcept {
    try {
        format_archive_url_at(out, size, python_site_origin(), version);
    } catch (...) {
        // Building the origin string can run out of memory; the caller then finds an empty text
        // instead of an unset buffer.
        if (size > 0) out[0] = '\0';
    }
}

}  // namespace kavel
