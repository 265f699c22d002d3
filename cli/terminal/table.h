// Aligned rows of text cells, coloured after padding so escapes never
// disturb the alignment.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "terminal/terminal.h"

namespace kavel::cli {

enum class tone { plain, green, dim };

struct cell {
    std::string text;
    tone colour = tone::plain;
};

// Pads every column but the last to its widest cell, joins cells with two
// blanks, and drops empty cells at the end of a row so no line ends in blanks.
// Cell texts are shown through terminal_text.
class table {
   public:
    void add(std::vector<cell> row) { rows_.push_back(std::move(row)); }
    void print(std::FILE *out, const palette &colours) const;

   private:
    std::vector<std::vector<cell>> rows_;
};

}  // namespace kavel::cli
