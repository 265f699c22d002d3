// A version request as people type it, and choosing the version it names.
//
//   3.12.6  v3.12  python3.12  py3.12  3.12.x  3.12.*   a release or a prefix
//   latest                                               the newest
//   >=3.10  >=3.10,<3.13  ~=3.11  ==3.12.*  !=3.12.1     a specifier
//   ^3.11  ~3.11                                         caret and tilde forms
//
// Prefixes match whole components: "3.1" names 3.1.5, never 3.12.0.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/specifier.h"

namespace kavel {

class version_request {
   public:
    enum class form { latest, version, specifier };

    // Nothing when the text is none of the forms above.
    static std::optional<version_request> parse(std::string_view typed);

    form kind() const { return kind_; }
    // "3.12" for "py3.12" or "3.12.x", ">=3.10,<3.13", "latest": what the
    // request stands for, and the name a version form gives an install.
    const std::string &text() const { return text_; }
    // A release named in full ("3.12.6"), not a prefix.
    bool names_one_release() const;

    // Whether the request accepts the version named name, as it stands (no
    // blanks or "v" taken off). A version form accepts its own name and the
    // release numbers it is a prefix of; latest accepts every name.
    bool accepts(std::string_view name) const;
    // The newest candidate it accepts (in the library's version order), a
    // candidate equal to a version form's name before any other; of equal
    // versions (3.12 and 3.12.0) the first.
    std::optional<std::string> newest_match(const std::vector<std::string> &candidates) const;

   private:
    form kind_ = form::latest;
    std::string text_;
    std::vector<unsigned> components_;  // a version form's
    kavel::specifier specifier_;        // a specifier's
};

// The request a host passed; nothing, with "not a version request: %s" (the
// text as passed) set, when it is NULL or none of the forms.
std::optional<version_request> requested(const char *typed);

}  // namespace kavel
