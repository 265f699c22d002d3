// Base64 (RFC 4648, section 4: the standard alphabet, with padding), and
// the PEM text of one certificate, which is base64 in lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kavel {

// The bytes that text encodes; nullopt for anything but whole, padded
// groups of the standard alphabet (no blanks, no URL-safe letters, no bits
// left over in the last group).
std::optional<std::string> base64_decode(std::string_view text);

// The DER bytes of the one certificate of a PEM text ("-----BEGIN
// CERTIFICATE-----", base64 in lines, "-----END CERTIFICATE-----"); nullopt
// when text is not exactly that, with line breaks "\n" or "\r\n".
std::optional<std::string> pem_certificate_der(std::string_view text);

}  // namespace kavel
