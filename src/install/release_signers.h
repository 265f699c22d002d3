// Who signs python.org's release files: one release manager per series,
// each known by the e-mail address in the certificate and the OpenID
// Connect issuer that vouched for it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kavel {

struct release_signer {
    std::string_view email;
    std::string_view issuer;
};

// "3.12" for "3.12.6" (or "3.12"); "" when version does not start with two
// numbers.
std::string release_series(std::string_view version);

// The signer of version's series; nullopt when none is known.
std::optional<release_signer> release_signer_of(std::string_view version);

// "thomas@python.org (https://accounts.google.com)".
std::string describe_signer(const release_signer &signer);

}  // namespace kavel
