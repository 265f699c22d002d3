/*
 * Prints rows as left-aligned columns two spaces apart. table::print goes over rows_ twice, first
 * to find the widest text of each column, then to write the lines; rows may differ in length.
 */
#include "table.h"

#include <algorithm>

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

}  // namespace

void table::print(std::FILE *out, const palette &colours) const {
    std::vector<std::size_t> widths;
    for (const auto &row : rows_) {
        if (widths.size() < row.size()) widths.resize(row.size(), 0);
        for (std::size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row[i].text.size());
    }
    for (const auto &row : rows_) {
        // Empty cells at the end are dropped, so that no line ends in padding.
        std::size_t used = row.size();
        while (used > 0 && row[used - 1].text.empty()) --used;
        std::string line;
        for (std::size_t i = 0; i < used; ++i) {
            line += paint(colours, row[i]);
            // Padding is counted from the unpainted text, so colour codes cannot shift a column:
            // width 7 and a text of 4 give 5 spaces.
            if (i + 1 < used) line += std::string(widths[i] - row[i].text.size() + 2, ' ');
        }
        std::fprintf(out, "%s\n", line.c_str());
    }
}

}  // namespace kavel::cli
