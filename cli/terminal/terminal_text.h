// Texts the command did not write itself (release names, paths, library
// messages, project files) shown as text: a control character in them would
// otherwise move the cursor, retitle or clear the user's terminal.
#pragma once

#include <string>
#include <string_view>

namespace kavel::cli {

// text with every control character replaced by '?': C0 controls (line
// breaks and tabs included), DEL, the C1 controls U+0080 to U+009F, and
// bytes that are not part of valid UTF-8 (a terminal may read a lone byte
// of 0x80 to 0x9F as a C1 control). Other UTF-8 passes unchanged.
std::string terminal_text(std::string_view text);

// The same, but line feeds and tabs are kept: for multi-line text such as
// JSON shown on a terminal.
std::string terminal_lines(std::string_view text);

}  // namespace kavel::cli
