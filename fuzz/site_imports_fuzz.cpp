// The path-file edit that enables site imports, on any text. Checks: the
// result holds "import site"; a text without a commented form is only ever
// appended to, and one that already holds "import site" is left as it is;
// a commented form loses its "#" while everything before it stays and the
// result is shorter; a result free of commented forms is a fixed point
// (editing twice equals editing once) and repeated edits reach one; and
// kavel_enable_pip writes exactly the edited whole file, NUL bytes and
// length beyond 4095 bytes included, leaving nothing else behind.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "install/site_imports.h"
#include "kavel.h"

namespace {

using kavel::fuzz::violated;

constexpr std::string_view k_active = "import site";
constexpr std::string_view k_commented = "#import site";
constexpr std::string_view k_commented_blank = "# import site";

std::size_t first_commented(const std::string &text) {
    const std::size_t at = text.find(k_commented);
    return at != std::string::npos ? at : text.find(k_commented_blank);
}

std::string edited(std::string text) {
    kavel::activate_import_site_line(text);
    return text;
}

void check_edit(const std::string &text) {
    const std::string once = edited(text);
    if (once.find(k_active) == std::string::npos) violated("the result holds import site");

    const std::size_t commented = first_commented(text);
    if (commented == std::string::npos) {
        if (text.find(k_active) != std::string::npos) {
            if (once != text) violated("an active import site is left as it is");
        } else {
            if (once.compare(0, text.size(), text) != 0 || once.size() < text.size() ||
                once.size() > text.size() + 1 + k_active.size() + 1)
                violated("a text without import site is only appended to");
        }
    } else {
        if (once.size() >= text.size()) violated("uncommenting shortens the text");
        if (once.compare(0, commented, text, 0, commented) != 0 ||
            once.compare(commented, k_active.size(), k_active) != 0)
            violated("the text before the comment stays and import site follows it");
    }

    // Each edit that is not a fixed point removes a "#", so a fixed point
    // comes within as many edits as the text has.
    std::string current = once;
    for (std::size_t left = static_cast<std::size_t>(std::count(text.begin(), text.end(), '#'));;
         --left) {
        const std::string next = edited(current);
        if (next == current) break;
        if (left == 0) violated("repeated edits reach a fixed point");
        current = next;
    }
    if (first_commented(current) != std::string::npos) violated("a fixed point has no comment");
    if (first_commented(once) == std::string::npos && edited(once) != once)
        violated("editing twice equals editing once");
}

void check_file(const std::string &text) {
    static const std::string root = kavel::fuzz::scratch_dir() + "/root";
    static const std::string version_dir = root + "/versions/3.12.6";
    static const std::string path_file = version_dir + "/python312._pth";
    kavel_init(root.c_str());
    std::filesystem::create_directories(version_dir);
    kavel::fuzz::write_bytes(path_file, text);
    if (kavel_enable_pip("3.12.6") != 0) violated("kavel_enable_pip succeeds", kavel_last_error());
    std::string written;
    if (!kavel::fuzz::read_bytes(path_file, written)) violated("the path file is still there");
    if (written != edited(text)) violated("the path file holds the edited whole text");
    for (const auto &entry : std::filesystem::directory_iterator(version_dir)) {
        const std::string name = entry.path().filename().string();
        if (name != "python312._pth" && name != "Scripts")
            violated("nothing else is left in the version directory", name);
    }
    kavel_cleanup();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    check_edit(text);
    check_file(text);
    return 0;
}
