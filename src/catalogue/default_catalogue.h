// The built-in table of releases, answering when neither the release cache
// file nor the release index can.
#pragma once

#include <cstddef>

namespace kavel {

struct CatalogueEntry {
    const char *version;
    const char *release_date;  // "YYYY-MM-DD"
    int lts;                   // non-zero: true
};

inline constexpr std::size_t k_default_catalogue_size = 22;
extern const CatalogueEntry k_default_catalogue[k_default_catalogue_size];

// The release list of k_default_catalogue, in table order, as compact JSON
// from malloc (the caller frees it); nullptr when it cannot be written.
char *default_catalogue_json() noexcept;

}  // namespace kavel
