/*
 * Serialises a constant table of releases into a newly built JSON array on each call, one record
 * per row.
 */
#include "catalogue/default_catalogue.h"

#include "catalogue/release_index.h"

namespace kavel {

// Nothing sorts these rows later, so keep them newest first. Change k_default_catalogue_size with
// the row count: an extra row fails to compile, while a missing one leaves a last entry with null
// strings.
const CatalogueEntry k_default_catalogue[k_default_catalogue_size] = {
    {"3.13.0", "2024-10-07", 1},  {"3.12.6", "2024-09-07", 1},  {"3.12.5", "2024-08-06", 1},
    {"3.12.4", "2024-06-06", 1},  {"3.12.3", "2024-04-09", 1},  {"3.12.2", "2024-02-06", 1},
    {"3.12.1", "2023-12-07", 1},  {"3.12.0", "2023-10-02", 1},  {"3.11.10", "2024-09-07", 1},
    {"3.11.9", "2024-04-02", 1},  {"3.11.8", "2024-02-06", 1},  {"3.11.7", "2023-12-04", 1},
    {"3.11.6", "2023-10-02", 1},  {"3.11.5", "2023-08-24", 1},  {"3.10.15", "2024-09-07", 1},
    {"3.10.14", "2024-03-19", 1}, {"3.10.13", "2023-08-24", 1}, {"3.10.12", "2023-06-06", 1},
    {"3.10.11", "2023-04-05", 1}, {"3.9.20", "2024-09-06", 0},  {"3.9.19", "2024-03-19", 0},
    {"3.8.20", "2024-09-06", 0},
};

char *default_catalogue_json() noexcept {
    // An exception leaving this noexcept function would end the process, so building and
    // serialising both stay inside the try.
    try {
        json list = json::array();
        for (const CatalogueEntry &entry : k_default_catalogue)
            list.push_back(release_record(entry.version, entry.release_date, entry.lts != 0));
        return json_to_heap_text(list);
    } catch (...) {  // memory ran out
        return nullptr;
    }
}

}  // namespace kavel
