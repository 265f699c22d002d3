/*
 * Keeps the description of the last listing as JSON text in s_release_info_buf, which is freed and
 * replaced at each publish. The getter hands out that buffer itself, so a string it returned is
 * valid only until the next publish. While the buffer is null, the getter gives a constant text
 * instead.
 */
#include "catalogue/release_list_info.h"

#include <cstdlib>

#include "core/c_handles.h"
#include "core/export_guard.h"
#include "core/json_text.h"
#include "core/state.h"

namespace kavel {

namespace {

// Has the members info_to_text writes, in the same order, so a host parses one shape; a member
// added there belongs here too.
constexpr const char k_no_listing_info[] =
    "{\"source\":\"none\",\"origin\":null,\"index_url\":null,\"cache_file\":null,"
    "\"cache_age_seconds\":null,\"retry_in_seconds\":null,\"failure\":null,\"answered\":null}";

// Compact JSON; by hand, since a path in it need not be UTF-8.
std::string info_to_text(const release_list_info &info) {
    std::string out = "{";
    append_json_member(out, "source", std::optional<std::string>(info.source));
    append_json_member(out, "origin", info.origin);
    append_json_member(out, "index_url", info.index_url);
    append_json_member(out, "cache_file", info.cache_file);
    append_json_member(out, "cache_age_seconds", info.cache_age_seconds);
    append_json_member(out, "retry_in_seconds", info.retry_in_seconds);
    append_json_member(out, "failure", info.failure);
    append_json_member(out, "answered", info.answered);
    out += '}';
    return out;
}

}  // namespace

void publish_release_list_info(const release_list_info &info) noexcept {
    std::free(s_release_info_buf);
    // Cleared before composing, since a throw below would otherwise leave a freed pointer for
    // release_list_info_json to return.
    s_release_info_buf = nullptr;
    try {
        s_release_info_buf = heap_copy(info_to_text(info)).release();
    } catch (...) {  // memory ran out: nothing to say
    }
}

const char *release_list_info_json() noexcept {
    return s_release_info_buf ? s_release_info_buf : k_no_listing_info;
}

}  // namespace kavel

extern "C" const char *kavel_release_list_info_json(void) noexcept {
    return kavel::guarded<const char *>(kavel::k_no_listing_info, kavel::release_list_info_json);
}
