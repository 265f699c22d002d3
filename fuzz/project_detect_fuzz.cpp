// Project detection over generated ".python-version", "pyproject.toml" and
// "Pipfile" files. Checks: the answer is never null, at most 255 bytes and
// trimmed; it is s_detect_buf or the empty text; the call neither initialises
// the library nor touches the last error; the answer equals the one that the
// files' whole lines give in file order (".python-version" first, then
// "pyproject.toml", then "Pipfile"); and kavel_find_project_json names that
// directory, the file that gave the answer, and the same answer.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/state.h"
#include "core/version.h"
#include "fuzz_support.h"
#include "kavel.h"
#include "project/project_detect.h"

namespace {

using kavel::fuzz::violated;

constexpr const char *k_file_names[] = {".python-version", "pyproject.toml", "Pipfile"};
constexpr const char *k_error_sentinel = "an earlier failure";

// The lines of content, each with its line break, as C text (a NUL byte
// inside a line ends its text).
template <typename Each>
bool for_each_line(std::string_view content, Each each) {
    while (!content.empty()) {
        const std::size_t newline = content.find('\n');
        const std::size_t length = newline == std::string_view::npos ? content.size() : newline + 1;
        const std::string line(content.substr(0, length));
        content.remove_prefix(length);
        if (each(line.c_str())) return true;
    }
    return false;
}

std::string normalized(const char *text) {
    char out[kavel::k_result_buf_size];
    kavel::normalize_version(text, out, sizeof out);
    return out;
}

// The answer one file gives, or nullopt when it gives none and the next
// file is asked.
std::optional<std::string> expected_from(int file, std::string_view content) {
    std::optional<std::string> answer;
    if (file == 0) {
        for_each_line(content, [&](const char *text) {
            std::string line(text);
            kavel::trim_inplace(line.data());
            if (line.c_str()[0] == '\0' || line.c_str()[0] == '#') return false;
            answer = normalized(line.c_str());
            return true;
        });
        return answer;
    }
    for_each_line(content, [&](const char *line) {
        kavel::version_token token{};
        if (file == 1)
            kavel::pyproject_token(line, token);
        else
            kavel::pipfile_token(line, token);
        if (token[0] == '\0') return false;
        answer = normalized(token);
        return true;
    });
    return answer;
}

bool is_trimmed(std::string_view text) {
    auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    return text.empty() || (!space(text.front()) && !space(text.back()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string &dir = kavel::fuzz::scratch_dir();
    kavel::fuzz::input_reader input(data, size);
    const unsigned present = input.byte() & 7u;
    std::string contents[3];
    int last_present = -1;
    for (int file = 0; file < 3; ++file)
        if (present & (1u << file)) last_present = file;
    for (int file = 0; file < 3; ++file) {
        const std::string path = dir + "/" + k_file_names[file];
        if (present & (1u << file)) {
            contents[file] = std::string(input.piece(file == last_present));
            kavel::fuzz::write_bytes(path, contents[file]);
        } else {
            ::unlink(path.c_str());
        }
    }

    std::optional<std::string> expected;
    int deciding = -1;
    for (int file = 0; file < 3 && !expected; ++file)
        if (present & (1u << file)) {
            expected = expected_from(file, contents[file]);
            if (expected) deciding = file;
        }

    kavel::set_error(kavel::error_category::internal, "%s", k_error_sentinel);
    const char *answer = kavel_detect_version_from_dir(dir.c_str());
    if (!answer) violated("the answer is never null");
    const std::size_t length = std::strlen(answer);
    if (length > 255) violated("the answer fits in 255 bytes");
    if (length > 0 && answer != kavel::s_detect_buf) violated("a found answer is s_detect_buf");
    if (length == 0 && kavel::s_detect_buf[0] != '\0')
        violated("no answer leaves s_detect_buf empty");
    if (!is_trimmed(answer)) violated("the answer is normalised", answer);
    if (answer != expected.value_or(""))
        violated("the answer is the first file's first qualifying line",
                 std::string(answer) + " != " + expected.value_or(""));
    if (kavel::s_initialized) violated("detection does not initialise the library");
    if (std::strcmp(kavel_last_error(), k_error_sentinel) != 0)
        violated("detection leaves the last error alone", kavel_last_error());

    const std::string first(answer);
    if (first != kavel_detect_version_from_dir(dir.c_str())) violated("a second call agrees");

    const char *found_text = kavel_find_project_json(dir.c_str());
    if (std::strcmp(kavel_last_error(), k_error_sentinel) != 0)
        violated("the search leaves the last error alone", kavel_last_error());
    const auto found = nlohmann::json::parse(found_text, nullptr, false);
    // Bytes that are not UTF-8 are escaped as lone surrogates, which the
    // JSON reader refuses.
    if (found.is_discarded()) {
        if (std::strstr(found_text, "\\uDC") == nullptr)
            violated("the search writes JSON", found_text);
        return 0;
    }
    if (present == 0) return 0;  // the scratch directory's parents decide
    if (found["dir"] != dir) violated("the search stops at the files' directory", found_text);
    if (found["detected"] != first) violated("the search reports detection's answer", found_text);
    const auto kind = deciding < 0 ? nlohmann::json() : nlohmann::json(k_file_names[deciding]);
    if (found["kind"] != kind) violated("the search names the file that answered", found_text);
    if (deciding >= 0 && !found["request"].is_string())
        violated("a deciding file makes a request", found_text);
    if (kavel::s_detect_buf != first) violated("the search leaves detection's text alone");
    return 0;
}
