// Removing what installs and release-list refreshes leave behind in the
// storage tree, with a report of what went.
#pragma once

namespace kavel {

// The body of kavel_clean_json: the report as a text that s_clean_json_buf
// holds, or "null" with the last error set when "downloads" cannot be read.
const char *clean_storage_json(int flags);

}  // namespace kavel
