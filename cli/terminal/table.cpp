/*
 * Prints the collected rows in two passes: the first finds each column's widest text, the second
 * pads and writes. Texts go through terminal_text before they are measured, since a replacement
 * can shorten them.
 */
#include "terminal/table.h"

#include <algorithm>

#include "terminal/terminal_text.h"

namespace kavel::cli {
namespace {

std::string paint(const palette &colours, const cell &c) {
    switch (c.colour) {
        case tone::green:
            return colours.green(c.text);
        case tone::dim:
            return colours.dim(c.text);
        case tone::plain:
            break;
    }
    return c.text;
}

// The cells' texts come from the library and the storage tree.
std::vector<std::vector<cell>> shown_rows(const std::vector<std::vector<cell>> &rows) {
    // Works on a copy, so the table keeps its texts as added and can be printed again.
    std::vector<std::vector<cell>> shown = rows;
    for (auto &row : shown)
        for (cell &c : row) c.text = terminal_text(c.text);
    return shown;
}

}  // namespace

void table::print(std::FILE *out, const palette &colours) const {
    const std::vector<std::vector<cell>> rows = shown_rows(rows_);
    std::vector<std::size_t> widths;
    for (const auto &row : rows) {
        // Rows may differ in length; the widths grow to the longest one.
        if (widths.size() < row.size()) widths.resize(row.size(), 0);
        for (std::size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row[i].text.size());
    }
    for (const auto &row : rows) {
        // Only empty cells at the end are dropped; one in the middle is still padded, to keep
        // later columns in place.
        std::size_t used = row.size();
        while (used > 0 && row[used - 1].text.empty()) --used;
        std::string line;
        for (std::size_t i = 0; i < used; ++i) {
            line += paint(colours, row[i]);
            // The width is at least this text's own size, so the subtraction cannot wrap. A text
            // of 4 in a column of 7 gets 3 + 2 = 5 blanks.
            if (i + 1 < used) line += std::string(widths[i] - row[i].text.size() + 2, ' ');
        }
        std::fprintf(out, "%s\n", line.c_str());
    }
}

}  // namespace kavel::cli
