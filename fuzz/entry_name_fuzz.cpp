// Archive entry names made into paths beneath the version directory. Checks,
// for every name, as a byte string and as the C text the archive reader
// yields: a kept name is relative (no leading "/", "\" or "."), has no
// backslash and no ".." component, so that it resolves
// beneath the version directory; a skipped name is one that nothing would be
// left of, or whose ".." could climb out; and the destination composed the
// way the unpacker does, cut to its 2047 bytes, still stays inside.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/state.h"
#include "fuzz_support.h"
#include "install/entry_name.h"

namespace {

using kavel::fuzz::violated;

// A version directory under a storage root of the longest length, so that
// long names are cut where the unpacker cuts them.
const std::string &version_dir() {
    static const std::string dir = "/" + std::string(kavel::k_storage_dir_size - 2, 'r') +
                                   "/versions/" + std::string(kavel::k_version_name_size - 1, 'v');
    return dir;
}

void check_kept(std::string_view raw, const std::string &name) {
    if (name.front() == '/' || name.front() == '.' || name.front() == '\\')
        violated("a kept name is relative", name);
    if (name.find('\\') != std::string::npos) violated("a kept name has no backslash", name);
    if (kavel::has_parent_component(name)) violated("a kept name has no .. component", name);
    if (name.size() > raw.size()) violated("a kept name is never longer than the raw one", name);

    const std::filesystem::path base(version_dir());
    const std::filesystem::path joined = (base / name).lexically_normal();
    const auto [end, unused] =
        std::mismatch(base.begin(), base.end(), joined.begin(), joined.end());
    if (end != base.end()) violated("a kept name resolves beneath the version directory", name);
}

void check_skipped(std::string_view raw) {
    const std::size_t first = raw.find_first_not_of("./\\");
    if (first != std::string_view::npos && !kavel::has_parent_component(raw.substr(first)))
        violated("only an empty or climbing name is skipped", raw);
}

// As the unpacker composes it: "%.1000s%c%s", then the part after the
// version directory, which must not end in a cut-off ".." either.
void check_composed(const std::string &name) {
    char destination[kavel::k_long_path_size];
    std::snprintf(destination, sizeof destination, "%.1000s%c%s", version_dir().c_str(),
                  kavel::k_separator, name.c_str());
    const std::string_view composed = destination;
    const std::string_view relative = composed.substr(version_dir().size() + 1);
    if (relative.empty() || kavel::has_parent_component(relative)) return;  // skipped there
    if (relative.front() == '/' || relative.find('\\') != std::string_view::npos)
        violated("a composed destination stays relative", relative);
}

void check(std::string_view raw) {
    const std::string name = kavel::sanitize_entry_name(raw);
    if (name.empty()) {
        check_skipped(raw);
        return;
    }
    check_kept(raw, name);
    check_composed(name);
    if (kavel::sanitize_entry_name(name) != name) violated("a kept name is kept as it is", name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view raw(reinterpret_cast<const char *>(data), size);
    check(raw);
    check(raw.substr(0, raw.find('\0')));  // what a C string from the reader holds
    return 0;
}
