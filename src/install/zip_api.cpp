/*
 * Loads libzip at run time and offers its functions as a table that is either complete or absent.
 * zip_api_get asks zip_library_get, whose first call runs zip_library_load; later calls see that
 * same outcome.
 */
#include "install/zip_api.h"

#include <dlfcn.h>

#include "core/dl_symbols.h"

namespace kavel {

namespace {

std::string loader_failure(const char *library) {
    // dlerror clears its message when read, so one call's result is kept and tested.
    const char *reason = dlerror();
    return reason ? reason : std::string(library) + ": cannot be loaded";
}

}  // namespace

zip_library zip_library_load(const char *library) noexcept {
    try {
        zip_library loaded;
        zip_api api{};
        // Kept loaded: archives may still be open when the process ends.
        if (load_library(library, [&](void *handle) {
                // Stops at the first function that does not resolve, so no later lookup disturbs
                // its message.
                if (resolve_symbol(handle, "zip_open", api.open) &&
                    resolve_symbol(handle, "zip_discard", api.discard) &&
                    resolve_symbol(handle, "zip_get_num_entries", api.get_num_entries) &&
                    resolve_symbol(handle, "zip_stat_init", api.stat_init) &&
                    resolve_symbol(handle, "zip_stat_index", api.stat_index) &&
                    resolve_symbol(handle, "zip_file_get_external_attributes",
                                   api.file_get_external_attributes) &&
                    resolve_symbol(handle, "zip_fopen_index", api.fopen_index) &&
                    resolve_symbol(handle, "zip_fread", api.fread) &&
                    resolve_symbol(handle, "zip_fclose", api.fclose))
                    return true;
                // Read before the library is closed, which may reset it.
                loaded.failure = loader_failure(library);
                return false;
            })) {
            // Copied only once complete: a set api has every pointer filled.
            loaded.api = api;
            return loaded;
        }
        if (loaded.failure.empty()) loaded.failure = loader_failure(library);  // not opened
        return loaded;
    } catch (...) {  // memory ran out for the text
        // Here api and failure are both empty, so test api, not failure.
        return zip_library{};
    }
}

const zip_library &zip_library_get() noexcept {
    // Threads racing for the first call wait for one load.
    static const zip_library loaded = zip_library_load(k_zip_library);
    return loaded;
}

const zip_api *zip_api_get() noexcept {
    const zip_library &loaded = zip_library_get();
    // Points into the static above, so callers never free it.
    return loaded.api ? &*loaded.api : nullptr;
}

}  // namespace kavel
